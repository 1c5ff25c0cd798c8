// POSIX backend, files: the file operations of the contract with their
// Windows meaning (only regular files are disk files; a file open for reading
// is not shared for writing), stood in for with POSIX calls.
//
// An image is never written under its own name. It goes to a new temporary
// file in the same folder, ".quorvex-" and six random characters (no image
// name ends so), and FinishWrittenFile renames it to its name once it is
// complete and closed. So a reader never sees part of an image, an existing
// image is replaced only by a complete one, and the name itself is never
// opened: a symlink or a hard link there is replaced, not written through.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/message_line.h"
#include "platform/posix/text.h"
#include "platform/posix/transfer.h"
#include "platform/trace.h"

namespace platform {
namespace {

int Descriptor(FileHandle file) {
  return static_cast<int>(file);
}

// A file by device and inode: the same file whatever path reaches it (a
// symlink, a hard link, a folder and "..").
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};

bool SameFile(const FileId& id, const struct stat& info) {
  return id.device == info.st_dev && id.inode == info.st_ino;
}

// Stand-in for the share mode of a file opened for reading: on Windows no one
// may open it for writing while it is open. The run opens one file for
// reading, the map; its name is kept for the messages.
struct HeldFile {
  int descriptor = -1;
  FileId id;
  std::string name;
};
HeldFile g_held_for_reading;

// The maps of this call, which no image replaces.
std::vector<FileId> g_protected;

// The images written in this call and the maps they were written for, kept
// once KeepImagesOfThisCall is called.
struct WrittenImage {
  FileId id;
  std::string map;
};
bool g_keep_written = false;
std::vector<WrittenImage> g_written;

// The image of this call at `info`, or null.
const WrittenImage* WrittenInThisCall(const struct stat& info) {
  for (const WrittenImage& image : g_written) {
    if (SameFile(image.id, info)) return &image;
  }
  return nullptr;
}

bool IsProtected(const struct stat& info) {
  if (g_held_for_reading.descriptor >= 0 && SameFile(g_held_for_reading.id, info)) return true;
  for (const FileId& id : g_protected) {
    if (SameFile(id, info)) return true;
  }
  return false;
}

// The check after an open made without blocking: the descriptor is a regular
// file (the name may have been given to something else since it was looked
// at), and from now on its reads and writes block. `*info` is then the file's.
bool IsRegularAndMadeBlocking(int fd, struct stat* info) {
  const int flags = ::fcntl(fd, F_GETFL);
  return ::fstat(fd, info) == 0 && S_ISREG(info->st_mode) && flags >= 0 &&
         ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The image being written: its folder (held open, so the temporary file and
// the rename stay in the same folder whatever happens to its path), the
// temporary file's name in it, and the image's own name.
struct PendingImage {
  int descriptor = -1;
  int folder = -1;
  std::string leaf;  // the image's name in the folder
  std::string name;  // the image's path, for the messages
};
PendingImage g_pending;

// What a signal handler may need, in storage it can read at any moment:
// when g_temporary_armed is set, g_temporary_folder and g_temporary_name
// name a file that exists and must go.
volatile std::sig_atomic_t g_temporary_armed = 0;
int g_temporary_folder = -1;
char g_temporary_name[32] = {};

// The signals on which the temporary file is removed, blocked while it is
// created and armed, and while it is renamed or removed and disarmed, so that
// a handler never sees one without the other.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Every open of the map. Only a regular file is a disk file, and nothing else
// is even opened: opening a named pipe lets a writer that waits for a reader
// go on (only to be killed by SIGPIPE when it is closed unread), and opening
// a device can act on it (a tape rewinds on close). So what is at the name
// (through a symlink too) is looked at first, and once more on the open
// descriptor, in case the name was given to something else in between. The
// open never waits, not even on a named pipe that took the name meanwhile.
// The descriptor, or -1; `*info` is then the open file's.
int OpenRegularFileForReading(const std::string& name, struct stat* info) {
  struct stat seen;
  if (::stat(name.c_str(), &seen) != 0) {
    // A symlink that leads nowhere: the message says all there is.
    if (errno != ENOENT) SetMessageReason(name, errno);
    return -1;
  }
  if (!S_ISREG(seen.st_mode)) return -1;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetMessageReason(name, errno);
    return -1;
  }
  if (!IsRegularAndMadeBlocking(fd, info)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether an image may take the name `leaf` in `folder`: the name is free,
// or holds a regular file or a symlink, and neither the name nor what it
// leads to is a map of this call. A folder, a named pipe, a socket or a
// device there, also behind a symlink, is refused. The system's reason, if it
// gave one, goes to the message under `name`.
bool MayTakeName(int folder, const std::string& leaf, const std::string& name) {
  struct stat at_name;
  if (::fstatat(folder, leaf.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    SetMessageReason(name, errno);
    return false;
  }
  if (IsProtected(at_name)) return false;
  if (const WrittenImage* earlier = WrittenInThisCall(at_name)) {
    SetMessageReasonText(name, "written for " + QuoteName(earlier->map) + " in this call");
    return false;
  }
  if (S_ISREG(at_name.st_mode)) return true;
  if (!S_ISLNK(at_name.st_mode)) return false;
  struct stat behind;
  if (::fstatat(folder, leaf.c_str(), &behind, 0) != 0) return true;  // leads nowhere
  return S_ISREG(behind.st_mode) && !IsProtected(behind);
}

// Six characters from [A-Za-z0-9], none of them a dot: the temporary name
// ".quorvex-" + these can be no image's name.
void RandomSuffix(char* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    // No randomness to be had: the clock and a counter, told apart by
    // O_EXCL and the retries.
    static unsigned counter = 0;
    const auto seed = static_cast<std::uint64_t>(::getpid()) * 2654435761u + ++counter +
                      static_cast<std::uint64_t>(std::time(nullptr));
    for (int i = 0; i < 6; ++i) random[i] = static_cast<unsigned char>(seed >> (8 * i));
  }
  for (int i = 0; i < 6; ++i) out[i] = kAlphabet[random[i] % (sizeof kAlphabet - 1)];
  out[6] = 0;
}

// Creates the temporary file in `folder` and arms its removal on a signal.
// The descriptor, or -1 with the system's reason given under `name`.
int CreateTemporaryFile(int folder, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char temporary[sizeof g_temporary_name] = ".quorvex-";
    RandomSuffix(temporary + std::strlen(temporary));
    const SignalsBlocked blocked;
    const int fd = ::openat(folder, temporary,
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::memcpy(g_temporary_name, temporary, sizeof temporary);
      g_temporary_folder = folder;
      g_temporary_armed = 1;
      return fd;
    }
    if (errno != EEXIST) {
      SetMessageReason(name, errno);
      return -1;
    }
  }
  SetMessageReason(name, EEXIST);
  return -1;
}

// Ends the pending image: its temporary file renamed to `leaf` (`keep`) or
// removed. False when the rename fails, with the system's reason.
bool EndPendingImage(bool keep) {
  bool renamed = false;
  {
    const SignalsBlocked blocked;
    if (keep) {
      renamed = ::renameat(g_pending.folder, g_temporary_name, g_pending.folder,
                           g_pending.leaf.c_str()) == 0;
      if (!renamed) SetMessageReason(g_pending.name, errno);
    }
    if (!renamed) ::unlinkat(g_pending.folder, g_temporary_name, 0);
    g_temporary_armed = 0;
  }
  ::close(g_pending.folder);
  g_pending = PendingImage{};
  return renamed;
}

}  // namespace

void ProtectFromReplacing(const char* path) {
  struct stat info;
  if (::lstat(path, &info) == 0) g_protected.push_back(FileId{info.st_dev, info.st_ino});
  if (::stat(path, &info) == 0) g_protected.push_back(FileId{info.st_dev, info.st_ino});
}

void KeepImagesOfThisCall() {
  g_keep_written = true;
}

void RemoveTemporaryFile() {
  if (g_temporary_armed) ::unlinkat(g_temporary_folder, g_temporary_name, 0);
}

bool PathExists(const PathChar* path) {
  TraceOperation("PathExists");
  ClearMessageReason();
  // The name itself counts, as on Windows: a symlink that leads nowhere
  // exists, and fails to open. A name that is simply not there needs no
  // reason beside the message; one that cannot be looked at does.
  const std::string name = EncodeNativeText(path);
  struct stat info;
  if (::lstat(name.c_str(), &info) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR) SetMessageReason(name, errno);
  return false;
}

FileHandle OpenFileForReading(const PathChar* path) {
  TraceOperation("OpenFileForReading");
  ClearMessageReason();
  const std::string name = EncodeNativeText(path);
  struct stat info;
  const int fd = OpenRegularFileForReading(name, &info);
  if (fd < 0) return kNoFile;
  g_held_for_reading = HeldFile{fd, FileId{info.st_dev, info.st_ino}, name};
  return fd;
}

FileHandle CreateFileForWriting(const PathChar* path) {
  TraceOperation("CreateFileForWriting");
  ClearMessageReason();
  const std::string name = EncodeNativeText(path);
  const std::size_t slash = name.rfind('/');
  const std::string folder_name =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  const int folder = ::open(folder_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    SetMessageReason(name, errno);
    return kNoFile;
  }
  if (leaf.empty() || !MayTakeName(folder, leaf, name)) {
    ::close(folder);
    return kNoFile;
  }
  const int fd = CreateTemporaryFile(folder, name);
  if (fd < 0) {
    ::close(folder);
    return kNoFile;
  }
  g_pending = PendingImage{fd, folder, leaf, name};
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
  ClearMessageReason();
  const Transfer transfer = ReadAll(Descriptor(file), buffer, count);
  *delivered = static_cast<std::uint32_t>(transfer.moved);
  if (transfer.failed && g_held_for_reading.descriptor == Descriptor(file)) {
    SetMessageReason(g_held_for_reading.name, transfer.error);
  }
  return !transfer.failed;
}

bool MoveForward(FileHandle file, std::uint64_t distance) {
  TraceOperation("MoveForward");
  ClearMessageReason();
  const off_t here = ::lseek(Descriptor(file), 0, SEEK_CUR);
  if (here < 0) return false;
  const auto position = static_cast<std::uint64_t>(here);
  if (distance > static_cast<std::uint64_t>(LLONG_MAX) - position) return false;
  return ::lseek(Descriptor(file), static_cast<off_t>(position + distance), SEEK_SET) >= 0;
}

bool WriteToFile(FileHandle file, const void* bytes, std::uint32_t count, std::uint32_t* written) {
  TraceOperation("WriteToFile");
  ClearMessageReason();
  const Transfer transfer = WriteAll(Descriptor(file), bytes, count);
  *written = static_cast<std::uint32_t>(transfer.moved);
  if (transfer.failed && g_pending.descriptor == Descriptor(file)) {
    SetMessageReason(g_pending.name, transfer.error);
  }
  // A write that stores nothing without an error is a failure too.
  return transfer.moved == count;
}

void CloseFile(FileHandle file) {
  TraceOperation("CloseFile");
  if (g_held_for_reading.descriptor == Descriptor(file)) g_held_for_reading = HeldFile{};
  if (g_pending.descriptor == Descriptor(file)) {
    ::close(Descriptor(file));
    g_pending.descriptor = -1;
    EndPendingImage(false);
    return;
  }
  ::close(Descriptor(file));
}

bool FinishWrittenFile(FileHandle file, const PathChar* path, bool complete) {
  TraceOperation("FinishWrittenFile");
  if (g_pending.descriptor != Descriptor(file)) {
    // Not a file this backend made: the Windows meaning.
    ::close(Descriptor(file));
    if (!complete) ::unlink(EncodeNativeText(path).c_str());
    return complete;
  }
  struct stat written;
  const bool known = g_keep_written && ::fstat(Descriptor(file), &written) == 0;
  // The close is where some file systems report that the bytes did not fit.
  bool keep = complete;
  if (::close(Descriptor(file)) != 0 && keep) {
    SetMessageReason(g_pending.name, errno);
    keep = false;
  }
  g_pending.descriptor = -1;
  // What is at the name is looked at again just before the rename: it may
  // have become a map of this call, or something that is no disk file.
  if (keep && !MayTakeName(g_pending.folder, g_pending.leaf, g_pending.name)) keep = false;
  if (!EndPendingImage(keep)) return false;
  if (known) {
    const char* const map = MessageMap();
    g_written.push_back(WrittenImage{FileId{written.st_dev, written.st_ino}, map ? map : ""});
  }
  return true;
}

}  // namespace platform
