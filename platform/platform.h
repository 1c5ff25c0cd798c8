// The operating-system operations the tool needs, and nothing more.
//
// Each operation stands for one Windows call and keeps its contract, so the
// Windows backend is a thin wrapper and the POSIX backend reproduces the same
// effects. Paths and texts are UTF-16 throughout; a backend converts at its
// own boundary where the system speaks something else.
#pragma once

#include <cstdint>

// kMaxPathUnits, from the backend's own folder (platform/posix or
// platform/windows), which the build puts on the include path.
#include "path_limit.h"

namespace platform {

// One UTF-16 code unit. A path holds at most kMaxPathUnits units plus the
// terminating zero: 259 on Windows, what PATH_MAX allows on POSIX.
using PathChar = char16_t;
inline constexpr std::uint32_t kPathBufferUnits = kMaxPathUnits + 1;

// An open file. kNoFile stands for INVALID_HANDLE_VALUE.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// PathFileExistsW: true if a file or a folder exists at `path`. The name
// itself counts: a symlink that leads nowhere exists.
bool PathExists(const PathChar* path);

// PathUnquoteSpacesW: if `path` both begins and ends with a double quote,
// removes these two characters in place; otherwise leaves it unchanged.
void UnquotePath(PathChar* path);

// StrStrIW: the first occurrence of `pattern` in `text`, letter case ignored,
// or null.
const PathChar* FindIgnoringCase(const PathChar* text, const PathChar* pattern);

// CreateFileW(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
// FILE_ATTRIBUTE_NORMAL): a handle at offset 0, or kNoFile. Only a disk file
// (a regular file) is opened: a folder, a pipe, a socket or a device gives
// kNoFile, and the open never waits. (The POSIX backend looks at the type
// before it opens, so such a thing is not even opened.)
FileHandle OpenFileForReading(const PathChar* path);

// CreateFileW(GENERIC_READ | GENERIC_WRITE, no sharing, CREATE_ALWAYS,
// FILE_ATTRIBUTE_NORMAL): an empty file, replacing one of that name, or
// kNoFile. A file that is open for reading, by whatever path, is not shared
// for writing: it gives kNoFile and stays as it is, never opened for writing.
// As in a Windows folder, only a disk file is made: where the POSIX backend
// finds a pipe, a socket or a device at the name (behind a symlink too), it
// gives kNoFile at once, with nothing written. The POSIX backend never opens
// the name itself for writing: the handle is a new file in the same folder,
// without a name where the file system allows or else under a temporary one,
// which FinishWrittenFile puts under the name; and besides the file open for
// reading it refuses every map of the call (platform/posix/files.h).
FileHandle CreateFileForWriting(const PathChar* path);

// GetFileSize: the file's size as a 32-bit count. A file of 4 GiB or more
// reads as 0xFFFFFFFF, and so does a size that cannot be had.
std::uint32_t GetFileSize32(FileHandle file);

// ReadFile: reads `count` bytes into `buffer`. Delivers all of them unless the
// file ends or an error occurs; `*delivered` says how many came.
bool ReadFromFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* delivered);

// SetFilePointer(FILE_CURRENT) with the full forward distance, high part
// included. A move that ends beyond the end of the file succeeds.
bool MoveForward(FileHandle file, std::uint64_t distance);

// WriteFile: writes `count` bytes; `*written` says how many were stored.
bool WriteToFile(FileHandle file, const void* bytes, std::uint32_t count, std::uint32_t* written);

// The end of writing a file that CreateFileForWriting gave for `path`;
// `complete` says whether all its bytes were written. On Windows: CloseHandle,
// then, for a file that is not complete, DeleteFileW(path), so that no partly
// written file stays; the result is `complete`.
// The POSIX backend writes such a file without a name or under a temporary
// one in the same folder, and only here, once the file is complete and
// closed, puts it at `path`: whatever was there (a file, a symlink, a hard
// link) is replaced whole, never written through, except that a regular file
// of one link that holds exactly these bytes already is left as it is (the
// result is true). An incomplete file is removed, and so is a complete one
// that cannot be put in place; either way what was at `path` stays as it
// was, and the result is false.
bool FinishWrittenFile(FileHandle file, const PathChar* path, bool complete);

// The end of writing a file that must not replace another: as
// FinishWrittenFile, except that where a file of that name has appeared by the
// time the written one would take it, that file is left as it is, the written
// one goes, `*taken` is set and the result is true. On Windows, where the file
// was created under its name, it is FinishWrittenFile and `*taken` stays
// false. The POSIX backend gives the name without replacing in one step
// (a link, or a rename that refuses an existing name), so two runs racing for
// a name never replace each other's image.
bool FinishNewFile(FileHandle file, const PathChar* path, bool complete, bool* taken);

// CloseHandle. The result is not reported.
void CloseFile(FileHandle file);

// GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT) then GlobalLock: the address of a
// zero-filled block of `size` bytes, or null when none can be had. A size of 0
// gives null.
void* AllocateZeroed(std::uint32_t size);

// GlobalHandle, GlobalUnlock, GlobalFree: gives back a block that
// AllocateZeroed returned.
void FreeBlock(void* block);

// MessageBoxW(no owner, text, "Quorvex", MB_OK | MB_ICONWARNING): shows `text`
// and returns when the user has dismissed it.
void ShowWarning(const PathChar* text);

// A warning after which the run goes on (a newer lightmap chunk version). On
// Windows the same box as ShowWarning; the POSIX line says that it is a
// warning.
void ShowWarningAndGoOn(const PathChar* text);

}  // namespace platform
