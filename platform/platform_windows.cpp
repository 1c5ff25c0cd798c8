// Windows backend: each operation is the Windows call it stands for.
#include <shlwapi.h>
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/trace.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 paths are passed straight through");

namespace platform {
namespace {

const wchar_t* Wide(const PathChar* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
wchar_t* Wide(PathChar* text) {
  return reinterpret_cast<wchar_t*>(text);
}
HANDLE Handle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

FileHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

}  // namespace

bool PathExists(const PathChar* path) {
  TraceOperation("PathExists");
  return PathFileExistsW(Wide(path)) != FALSE;
}

void UnquotePath(PathChar* path) {
  TraceOperation("UnquotePath");
  PathUnquoteSpacesW(Wide(path));
}

const PathChar* FindIgnoringCase(const PathChar* text, const PathChar* pattern) {
  TraceOperation("FindIgnoringCase");
  return reinterpret_cast<const PathChar*>(StrStrIW(Wide(text), Wide(pattern)));
}

FileHandle OpenFileForReading(const PathChar* path) {
  TraceOperation("OpenFileForReading");
  const HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only a disk file is a map: a pipe, a console or a device is not read.
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return kNoFile;
  }
  return FromHandle(file);
}

FileHandle CreateFileForWriting(const PathChar* path) {
  TraceOperation("CreateFileForWriting");
  const HANDLE file = CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // An image goes only into a disk file: a name that Windows takes as a
  // device (NUL.LightMap1.jpg is the null device) would swallow its bytes.
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return kNoFile;
  }
  return FromHandle(file);
}

std::uint32_t GetFileSize32(FileHandle file) {
  TraceOperation("GetFileSize32");
  // The high half is asked for only to tell a file of 4 GiB or more, which
  // counts as 0xFFFFFFFF bytes, from one whose low half happens to be small.
  DWORD high = 0;
  const DWORD low = GetFileSize(Handle(file), &high);
  if (high != 0) return 0xFFFFFFFFu;
  return low;  // INVALID_FILE_SIZE on failure: 0xFFFFFFFF as well
}

bool ReadFromFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) {
  TraceOperation("ReadFromFile");
  DWORD read = 0;
  const BOOL ok = ReadFile(Handle(file), buffer, count, &read, nullptr);
  *delivered = read;
  return ok != FALSE;
}

bool MoveForward(FileHandle file, std::uint64_t distance) {
  TraceOperation("MoveForward");
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(Handle(file), static_cast<LONG>(static_cast<DWORD>(distance)),
                                   &high, FILE_CURRENT);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool WriteToFile(FileHandle file, const void* bytes, std::uint32_t count, std::uint32_t* written) {
  TraceOperation("WriteToFile");
  DWORD stored = 0;
  const BOOL ok = WriteFile(Handle(file), bytes, count, &stored, nullptr);
  *written = stored;
  return ok != FALSE;
}

void DeleteFileAt(const PathChar* path) {
  TraceOperation("DeleteFileAt");
  DeleteFileW(Wide(path));
}

void CloseFile(FileHandle file) {
  TraceOperation("CloseFile");
  CloseHandle(Handle(file));
}

void* AllocateZeroed(std::uint32_t size) {
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  void* address = block == nullptr ? nullptr : GlobalLock(block);  // null for a block of 0 bytes
  if (block != nullptr && address == nullptr) GlobalFree(block);
  TraceOperation("AllocateZeroed", reinterpret_cast<std::uintptr_t>(address));
  return address;
}

void FreeBlock(void* block) {
  TraceOperation("FreeBlock", reinterpret_cast<std::uintptr_t>(block));
  GlobalUnlock(GlobalHandle(block));
  GlobalFree(GlobalHandle(block));
}

void ShowWarning(const PathChar* text) {
  TraceOperation("ShowWarning");
  MessageBoxW(nullptr, Wide(text), L"Quorvex", MB_OK | MB_ICONWARNING);
}

}  // namespace platform
