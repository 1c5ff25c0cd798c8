// POSIX backend, files: the file operations of the contract with their
// Windows meaning (only regular files are disk files; a file open for reading
// is not shared for writing), stood in for with POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix/text.h"
#include "platform/posix/transfer.h"
#include "platform/trace.h"

namespace platform {
namespace {

int Descriptor(FileHandle file) {
  return static_cast<int>(file);
}

// Stand-in for the share mode of a file opened for reading: on Windows no one
// may open it for writing while it is open. A file is the same file by device
// and inode, whatever path reaches it (a symlink, a hard link, a folder and
// ".."). The run opens one file for reading, the map.
struct HeldFile {
  int descriptor = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
HeldFile g_held_for_reading;

bool IsHeldForReading(const struct stat& info) {
  return g_held_for_reading.descriptor >= 0 && g_held_for_reading.device == info.st_dev &&
         g_held_for_reading.inode == info.st_ino;
}

// The check after an open made without blocking: the descriptor is a regular
// file (the name may have been given to something else since it was looked
// at), and from now on its reads and writes block. `*info` is then the file's.
bool IsRegularAndMadeBlocking(int fd, struct stat* info) {
  const int flags = ::fcntl(fd, F_GETFL);
  return ::fstat(fd, info) == 0 && S_ISREG(info->st_mode) && flags >= 0 &&
         ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

enum class Access {
  kReadExisting,     // the map: a regular file that is there
  kCreateOrReplace,  // an image: a regular file not held for reading, or a free name
};

// Every open of the backend. Only a regular file is a disk file, and nothing
// else is even opened: opening a named pipe lets a writer that waits for a
// reader go on (only to be killed by SIGPIPE when it is closed unread), and
// opening a device can act on it (a tape rewinds on close). So what is at the
// name (through a symlink too) is looked at first, and once more on the open
// descriptor, in case the name was given to something else in between. The
// file held open for reading is not shared for writing, so it is never opened
// to be written at all. The open never waits, not even on a named pipe that
// took the name meanwhile. The descriptor, or -1 when the open is refused or
// fails; `*info` is then the open file's.
int OpenRegularFile(const std::string& name, Access access, struct stat* info) {
  const bool create = access == Access::kCreateOrReplace;
  struct stat seen;
  if (::stat(name.c_str(), &seen) == 0) {
    if (!S_ISREG(seen.st_mode) || (create && IsHeldForReading(seen))) return -1;
  } else if (!create || errno != ENOENT) {
    return -1;  // a name that is free can only be created
  }
  const int mode = create ? O_RDWR | O_CREAT : O_RDONLY;
  const int fd = ::open(name.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (!IsRegularAndMadeBlocking(fd, info) || (create && IsHeldForReading(*info))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool PathExists(const PathChar* path) {
  TraceOperation("PathExists");
  // The name itself counts, as on Windows: a symlink that leads nowhere
  // exists, and fails to open.
  struct stat info;
  return ::lstat(EncodeNativeText(path).c_str(), &info) == 0;
}

FileHandle OpenFileForReading(const PathChar* path) {
  TraceOperation("OpenFileForReading");
  struct stat info;
  const int fd = OpenRegularFile(EncodeNativeText(path), Access::kReadExisting, &info);
  if (fd < 0) return kNoFile;
  g_held_for_reading = HeldFile{fd, info.st_dev, info.st_ino};
  return fd;
}

FileHandle CreateFileForWriting(const PathChar* path) {
  TraceOperation("CreateFileForWriting");
  // A name that is free, or a symlink that leads to a free name, is created;
  // an existing file is emptied only once the open descriptor has passed.
  struct stat info;
  const int fd = OpenRegularFile(EncodeNativeText(path), Access::kCreateOrReplace, &info);
  if (fd < 0) return kNoFile;
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

std::uint32_t GetFileSize32(FileHandle file) {
  TraceOperation("GetFileSize32");
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0 || info.st_size < 0) return 0xFFFFFFFFu;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

bool ReadFromFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) {
  TraceOperation("ReadFromFile");
  const Transfer transfer = ReadAll(Descriptor(file), buffer, count);
  *delivered = static_cast<std::uint32_t>(transfer.moved);
  return !transfer.failed;
}

bool MoveForward(FileHandle file, std::uint64_t distance) {
  TraceOperation("MoveForward");
  const off_t here = ::lseek(Descriptor(file), 0, SEEK_CUR);
  if (here < 0) return false;
  const auto position = static_cast<std::uint64_t>(here);
  if (distance > static_cast<std::uint64_t>(LLONG_MAX) - position) return false;
  return ::lseek(Descriptor(file), static_cast<off_t>(position + distance), SEEK_SET) >= 0;
}

bool WriteToFile(FileHandle file, const void* bytes, std::uint32_t count, std::uint32_t* written) {
  TraceOperation("WriteToFile");
  const Transfer transfer = WriteAll(Descriptor(file), bytes, count);
  *written = static_cast<std::uint32_t>(transfer.moved);
  // A write that stores nothing without an error is a failure too.
  return transfer.moved == count;
}

void DeleteFileAt(const PathChar* path) {
  TraceOperation("DeleteFileAt");
  ::unlink(EncodeNativeText(path).c_str());
}

void CloseFile(FileHandle file) {
  TraceOperation("CloseFile");
  if (g_held_for_reading.descriptor == Descriptor(file)) g_held_for_reading = HeldFile{};
  ::close(Descriptor(file));
}

}  // namespace platform
