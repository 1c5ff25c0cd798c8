// Windows backend, files: each file operation of the contract is the Windows
// call it stands for; only disk files are read or written.
#include <shlwapi.h>
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/trace.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

HANDLE Handle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

// What CreateFileW gave, kept only if it is a disk file: a pipe, a console or
// a device is closed again at once and counts as a failed open.
FileHandle KeepDiskFileOnly(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

// On NTFS a colon in a file's name names an alternate data stream of the
// file before it: "Track:s.LightMap1.jpg" would be a hidden stream of a file
// "Track". The drive letter of a path with no folder in it ("C:Track...") is
// no stream.
bool LastComponentNamesAStream(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* at = path; *at != L'\0'; ++at) {
    if (*at == L'\\' || *at == L'/') name = at + 1;
  }
  const wchar_t drive = static_cast<wchar_t>(path[0] | 0x20);
  if (name == path && drive >= L'a' && drive <= L'z' && path[1] == L':') name = path + 2;
  for (; *name != L'\0'; ++name) {
    if (*name == L':') return true;
  }
  return false;
}

}  // namespace

bool PathExists(const PathChar* path) {
  TraceOperation("PathExists");
  return PathFileExistsW(Wide(path)) != FALSE;
}

FileHandle OpenFileForReading(const PathChar* path) {
  TraceOperation("OpenFileForReading");
  // Only a disk file is a map: a pipe, a console or a device is not read.
  return KeepDiskFileOnly(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle CreateFileForWriting(const PathChar* path) {
  TraceOperation("CreateFileForWriting");
  // An image goes only into a disk file: a name that Windows takes as a
  // device (NUL.LightMap1.jpg is the null device) would swallow its bytes,
  // and a name that is a stream would hide them; neither is created.
  if (LastComponentNamesAStream(Wide(path))) return kNoFile;
  return KeepDiskFileOnly(CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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

void CloseFile(FileHandle file) {
  TraceOperation("CloseFile");
  CloseHandle(Handle(file));
}

bool FinishWrittenFile(FileHandle file, const PathChar* path, bool complete) {
  CloseFile(file);
  if (!complete) DeleteFileW(Wide(path));  // no partly written image stays
  return complete;
}

// The file was created under its name, which was free when the caller
// looked: nothing is left to take.
bool FinishNewFile(FileHandle file, const PathChar* path, bool complete, bool* taken) {
  *taken = false;
  return FinishWrittenFile(file, path, complete);
}

}  // namespace platform
