// POSIX backend, files: the file operations of the contract with their
// Windows meaning (only regular files are disk files; a file open for reading
// is not shared for writing), stood in for with POSIX calls.
//
// An image is never written under its own name. Where the file system
// allows, it is written into a file that has no name at all (O_TMPFILE), so
// that nothing of it stays when the process is killed, even by SIGKILL; once
// it is complete it is linked in through /proc/self/fd: straight to its name
// where that name is free (the link takes it only while it is) or without
// replacing (-n), otherwise to a temporary name that is at once renamed over
// the image's. Where no such file can be made (a file system
// without O_TMPFILE, no /proc), it goes to a temporary file from the start.
// A temporary name is ".quorvex-" and six random characters (no image name
// ends so) in the image's folder. So a reader never sees part of an image, an
// existing image is replaced only by a complete one, and the name itself is
// never opened for writing: a symlink or a hard link there is replaced, not
// written through (a file of its own there that holds the image's bytes
// already is left as it is). Nothing is synced to the disk: as with other
// tools that write files, the system writes the bytes out in its own time.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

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

// The record of the call, which the call handed over (UseCallRecord): the
// operations of the contract keep their Windows signatures, so this is how
// they reach it. Null: no call of several maps, and nothing to look up.
CallRecord* g_call = nullptr;

// The map the image of this call at `info` was written for, or null.
const std::string* WrittenInThisCall(const struct stat& info) {
  if (g_call == nullptr) return nullptr;
  const auto image = g_call->written.find({info.st_dev, info.st_ino});
  return image != g_call->written.end() ? &image->second : nullptr;
}

// The name of the map of this call at `info`, or null.
const std::string* MapAt(const struct stat& info) {
  if (g_held_for_reading.descriptor >= 0 && SameFile(g_held_for_reading.id, info)) {
    return &g_held_for_reading.name;
  }
  if (g_call == nullptr) return nullptr;
  const auto map = g_call->maps.find({info.st_dev, info.st_ino});
  return map != g_call->maps.end() ? &map->second : nullptr;
}

// Why a file of this type is no disk file, for the message.
std::string NotADiskFile(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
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
  std::string leaf;        // the image's name in the folder
  std::string name;        // the image's path, for the messages
  bool unnamed = false;    // written into a file without a name (O_TMPFILE)
  bool name_free = false;  // nothing was at the name when the image was started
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
    for (const int signal : kCleanUpSignals) sigaddset(&set, signal);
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
    // PathExists found the name: a symlink that leads nowhere, which is
    // said so.
    SetMessageReason(name, errno);
    return -1;
  }
  if (!S_ISREG(seen.st_mode)) {
    SetMessageReasonText(name, NotADiskFile(seen));
    return -1;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetMessageReason(name, errno);
    return -1;
  }
  if (!IsRegularAndMadeBlocking(fd, info)) {
    if (::fstat(fd, &seen) == 0 && !S_ISREG(seen.st_mode)) {
      SetMessageReasonText(name, NotADiskFile(seen));
    }
    ::close(fd);
    return -1;
  }
  return fd;
}

// Refuses a name because it is a map of this call.
bool RefuseMap(const std::string& name, const std::string& map) {
  SetMessageReasonText(name, "is the map " + QuoteName(map) + " of this call");
  return false;
}

// Whether an image may take the name `leaf` in `folder`: the name is free,
// or holds a regular file or a symlink, and neither the name nor what it
// leads to is a map of this call. A folder, a named pipe, a socket or a
// device there, also behind a symlink, is refused. The reason goes to the
// message under `name`.
bool MayTakeName(int folder, const std::string& leaf, const std::string& name,
                 bool* free = nullptr) {
  struct stat at_name;
  if (::fstatat(folder, leaf.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      if (free != nullptr) *free = true;
      return true;
    }
    SetMessageReason(name, errno);
    return false;
  }
  if (const std::string* map = MapAt(at_name)) return RefuseMap(name, *map);
  if (const std::string* earlier = WrittenInThisCall(at_name)) {
    SetMessageReasonText(name, "written for " + QuoteName(*earlier) + " in this call");
    return false;
  }
  if (S_ISREG(at_name.st_mode)) return true;
  if (!S_ISLNK(at_name.st_mode)) {
    SetMessageReasonText(name, NotADiskFile(at_name));
    return false;
  }
  struct stat behind;
  if (::fstatat(folder, leaf.c_str(), &behind, 0) != 0) return true;  // leads nowhere
  if (const std::string* map = MapAt(behind)) return RefuseMap(name, *map);
  if (S_ISREG(behind.st_mode)) return true;
  SetMessageReasonText(name, NotADiskFile(behind));
  return false;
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

// Whether files without a name can be linked in: /proc shows this process's
// descriptors. Looked at once.
bool CanLinkUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A file without a name in `folder`, to be linked in once complete; -1 where
// the file system or the system makes none (then errno is 0), or with the
// system's reason given under `name`.
int CreateUnnamedFile(int folder, const std::string& name) {
  if (!CanLinkUnnamedFiles()) {
    errno = 0;
    return -1;
  }
  const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  // EISDIR: a kernel that knows no O_TMPFILE; EOPNOTSUPP: a file system.
  if (errno == EOPNOTSUPP || errno == EISDIR) {
    errno = 0;
    return -1;
  }
  SetMessageReason(name, errno);
  return -1;
}

// Gives the file without a name `fd` the name `leaf` in `folder`. errno is
// the link's when it fails (EEXIST: the name is taken).
bool LinkUnnamedFile(int fd, int folder, const char* leaf) {
  char own[32];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, own, folder, leaf, AT_SYMLINK_FOLLOW) == 0;
}

// Tries fresh temporary names in `folder` until `take` (given one) succeeds,
// with a value >= 0, and arms the removal of that name on a signal; the
// signals must be blocked. -1 when `take` fails otherwise than on a name
// already there, or every name tried was, with the reason given under `name`.
template <typename Take>
int TakeTemporaryName(int folder, const std::string& name, Take take) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char temporary[sizeof g_temporary_name] = ".quorvex-";
    RandomSuffix(temporary + std::strlen(temporary));
    const int taken = take(temporary);
    if (taken >= 0) {
      std::memcpy(g_temporary_name, temporary, sizeof temporary);
      g_temporary_folder = folder;
      g_temporary_armed = 1;
      return taken;
    }
    if (errno != EEXIST) {
      SetMessageReason(name, errno);
      return -1;
    }
  }
  SetMessageReason(name, EEXIST);
  return -1;
}

// Gives the file without a name `fd` a new temporary name in `folder` and
// arms its removal on a signal; the signals must be blocked. False with the
// system's reason given under `name`.
bool LinkUnderTemporaryName(int fd, int folder, const std::string& name) {
  return TakeTemporaryName(folder, name, [&](const char* temporary) {
           return LinkUnnamedFile(fd, folder, temporary) ? 0 : -1;
         }) >= 0;
}

// Creates the temporary file in `folder` and arms its removal on a signal.
// The descriptor, or -1 with the system's reason given under `name`.
int CreateTemporaryFile(int folder, const std::string& name) {
  const SignalsBlocked blocked;
  return TakeTemporaryName(folder, name, [&](const char* temporary) {
    return ::openat(folder, temporary,
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  });
}

// Puts the temporary file at `leaf` without replacing what may be there:
// false with errno EEXIST when the name is taken. A file system that cannot
// rename so gets a link, which fails on an existing name as well.
bool RenameWithoutReplacing(int folder, const char* temporary, const char* leaf) {
  if (::renameat2(folder, temporary, folder, leaf, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(folder, temporary, folder, leaf, 0) != 0) return false;
  ::unlinkat(folder, temporary, 0);
  return true;
}

// Ends the pending image: its temporary file put at `leaf` (`keep`) or
// removed. Without `replace` a name taken meanwhile stays as it is and sets
// `*taken`. False when the rename fails, with the system's reason.
bool EndPendingImage(bool keep, bool replace = true, bool* taken = nullptr) {
  bool renamed = false;
  {
    const SignalsBlocked blocked;
    if (keep && g_temporary_armed) {
      renamed = replace ? ::renameat(g_pending.folder, g_temporary_name, g_pending.folder,
                                     g_pending.leaf.c_str()) == 0
                        : RenameWithoutReplacing(g_pending.folder, g_temporary_name,
                                                 g_pending.leaf.c_str());
      if (!renamed && !replace && errno == EEXIST) {
        *taken = true;
      } else if (!renamed) {
        SetMessageReason(g_pending.name, errno);
      }
    }
    if (!renamed && g_temporary_armed) ::unlinkat(g_pending.folder, g_temporary_name, 0);
    g_temporary_armed = 0;
  }
  ::close(g_pending.folder);
  g_pending = PendingImage{};
  return renamed || (taken != nullptr && *taken);
}

// The close of the image's descriptor: where some file systems report that
// the bytes did not fit. False with the reason.
bool ClosePendingDescriptor() {
  const int fd = g_pending.descriptor;
  g_pending.descriptor = -1;
  if (::close(fd) == 0) return true;
  SetMessageReason(g_pending.name, errno);
  return false;
}

// Whether `leaf` in `folder` is a regular file of one link (no symlink, no
// hard link that another name shares) holding exactly the bytes of `fd`,
// whose status is `mine`; `*theirs` is then its status. Read in blocks; any
// failure to look or read is a difference.
bool HoldsTheSameBytes(int folder, const std::string& leaf, int fd, const struct stat& mine,
                       struct stat* theirs) {
  // Looked at before it is opened, so that nothing but a regular file is.
  if (::fstatat(folder, leaf.c_str(), theirs, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(theirs->st_mode) || theirs->st_nlink != 1 || theirs->st_size != mine.st_size) {
    return false;
  }
  const int other =
      ::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (other < 0) return false;
  struct stat opened;
  bool same = ::fstat(other, &opened) == 0 && opened.st_dev == theirs->st_dev &&
              opened.st_ino == theirs->st_ino && opened.st_size == mine.st_size;
  constexpr std::size_t kBlock = 64 * 1024;
  static_assert(kBlock <= 0xFFFFFFFFu);
  unsigned char ours[kBlock];
  unsigned char at_name[kBlock];
  for (off_t offset = 0; same && offset < mine.st_size;) {
    const auto count = static_cast<std::size_t>(
        std::min<off_t>(static_cast<off_t>(kBlock), mine.st_size - offset));
    same = ::pread(fd, ours, count, offset) == static_cast<ssize_t>(count) &&
           ::pread(other, at_name, count, offset) == static_cast<ssize_t>(count) &&
           std::memcmp(ours, at_name, count) == 0;
    offset += static_cast<off_t>(count);
  }
  ::close(other);
  return same;
}

// FinishWrittenFile and FinishNewFile for a file this backend made: the
// image put at its name (replacing what is there, or only where the name is
// free) once complete and closed, or removed. `*written` is the file as it
// was written (all zero if it could not be looked at).
bool FinishPendingImage(bool complete, bool replace, bool* taken, struct stat* written) {
  if (::fstat(g_pending.descriptor, written) != 0) *written = {};
  if (!complete) {
    // The write's own reason stands.
    ::close(g_pending.descriptor);
    g_pending.descriptor = -1;
    return EndPendingImage(false);
  }
  // An image of exactly these bytes at the name already (a call over maps
  // done before) stays as it is: a copy in its place would change nothing
  // but its inode and time, at the cost of a rename that ext4 has write the
  // new file out first. `*written` is then the file at the name.
  struct stat at_name;
  if (replace && !g_pending.name_free && written->st_ino != 0 &&
      HoldsTheSameBytes(g_pending.folder, g_pending.leaf, g_pending.descriptor, *written,
                        &at_name) &&
      MayTakeName(g_pending.folder, g_pending.leaf, g_pending.name)) {
    ::close(g_pending.descriptor);
    g_pending.descriptor = -1;
    EndPendingImage(false);
    *written = at_name;
    return true;
  }
  if (!g_pending.unnamed) {
    bool keep = ClosePendingDescriptor();
    // What is at the name is looked at again just before the rename: it may
    // have become a map of this call, or something that is no disk file.
    // Without replacing, whatever is there is left as it is.
    if (keep && replace && !MayTakeName(g_pending.folder, g_pending.leaf, g_pending.name)) {
      keep = false;
    }
    return EndPendingImage(keep, replace, taken);
  }
  // Where the name was free, the image goes straight to it, with a link
  // that takes it only while it is still free: nothing is replaced, so no
  // temporary name and no rename are needed (one call instead of three; a
  // folder of new images is written at little more than the cost of its
  // files). A name taken meanwhile is replaced as below, or with -n kept.
  bool linked = false;
  if (!replace || g_pending.name_free) {
    linked = LinkUnnamedFile(g_pending.descriptor, g_pending.folder, g_pending.leaf.c_str());
    if (!linked && errno != EEXIST) {
      SetMessageReason(g_pending.name, errno);
      ::close(g_pending.descriptor);
      g_pending.descriptor = -1;
      EndPendingImage(false);
      return false;
    }
  }
  if (!linked && replace) {
    bool keep = false;
    {
      const SignalsBlocked blocked;
      keep = LinkUnderTemporaryName(g_pending.descriptor, g_pending.folder, g_pending.name);
    }
    keep = ClosePendingDescriptor() && keep;
    if (keep && !MayTakeName(g_pending.folder, g_pending.leaf, g_pending.name)) keep = false;
    return EndPendingImage(keep);
  }
  if (!linked) {
    *taken = true;
    ::close(g_pending.descriptor);
    g_pending.descriptor = -1;
    EndPendingImage(false);
    return true;
  }
  if (!ClosePendingDescriptor()) {
    // Named already, but not all its bytes may be on the disk: the name goes
    // again, unless another file has been put there meanwhile.
    struct stat at_name;
    if (::fstatat(g_pending.folder, g_pending.leaf.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        written->st_ino != 0 && at_name.st_dev == written->st_dev &&
        at_name.st_ino == written->st_ino) {
      ::unlinkat(g_pending.folder, g_pending.leaf.c_str(), 0);
    }
    EndPendingImage(false);
    return false;
  }
  EndPendingImage(false);
  return true;
}

}  // namespace

void SplitPath(const std::string& path, std::string* folder, std::string* leaf) {
  const std::size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

void UseCallRecord(CallRecord* call) {
  g_call = call;
}

void ProtectFromReplacing(CallRecord& call, const char* path) {
  struct stat info;
  if (::lstat(path, &info) == 0) call.maps.try_emplace({info.st_dev, info.st_ino}, path);
  if (::stat(path, &info) == 0) call.maps.try_emplace({info.st_dev, info.st_ino}, path);
}

bool ClaimBaseName(CallRecord& call, const PathChar* base_name, const PathChar* image_name) {
  if (g_held_for_reading.descriptor < 0) return true;
  std::string folder_name;
  std::string leaf;
  SplitPath(EncodeNativeText(base_name), &folder_name, &leaf);
  struct stat folder;
  // A folder that cannot be looked at: the image's own create says why.
  if (::stat(folder_name.c_str(), &folder) != 0) return true;
  const FileId& map = g_held_for_reading.id;
  const auto [at, added] =
      call.claimed.try_emplace(CallRecord::Folder{folder.st_dev, folder.st_ino, leaf},
                               CallRecord::Claim{map.device, map.inode, g_held_for_reading.name});
  const CallRecord::Claim& claimed = at->second;
  if (added || (claimed.device == map.device && claimed.inode == map.inode)) return true;
  SetMessageReasonText(EncodeNativeText(image_name),
                       "images of " + QuoteName(claimed.map_name) + " in this call");
  return false;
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
  std::string folder_name;
  std::string leaf;
  SplitPath(name, &folder_name, &leaf);
  const int folder = ::open(folder_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    SetMessageReason(name, errno);
    return kNoFile;
  }
  bool name_free = false;
  if (leaf.empty() || !MayTakeName(folder, leaf, name, &name_free)) {
    ::close(folder);
    return kNoFile;
  }
  int fd = CreateUnnamedFile(folder, name);
  const bool unnamed = fd >= 0;
  if (!unnamed && errno == 0) fd = CreateTemporaryFile(folder, name);
  if (fd < 0) {
    ::close(folder);
    return kNoFile;
  }
  g_pending = PendingImage{fd, folder, leaf, name, unnamed, name_free};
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

namespace {

// Where an image of this call was written, where the call keeps them.
void NoteWrittenImage(const struct stat& written) {
  if (g_call == nullptr || !g_call->keep_written || written.st_ino == 0) return;
  const char* const map = MessageMap();
  g_call->written.try_emplace({written.st_dev, written.st_ino}, map ? map : "");
}

// FinishWrittenFile (`replace`) and FinishNewFile.
bool FinishFile(FileHandle file, const PathChar* path, bool complete, bool replace, bool* taken) {
  *taken = false;
  if (g_pending.descriptor != Descriptor(file)) {
    // Not a file this backend made: the Windows meaning.
    ::close(Descriptor(file));
    if (!complete) ::unlink(EncodeNativeText(path).c_str());
    return complete;
  }
  struct stat written;
  if (!FinishPendingImage(complete, replace, taken, &written)) return false;
  if (!*taken) NoteWrittenImage(written);
  return true;
}

}  // namespace

bool FinishWrittenFile(FileHandle file, const PathChar* path, bool complete) {
  TraceOperation("FinishWrittenFile");
  bool taken = false;
  return FinishFile(file, path, complete, true, &taken);
}

bool FinishNewFile(FileHandle file, const PathChar* path, bool complete, bool* taken) {
  TraceOperation("FinishNewFile");
  return FinishFile(file, path, complete, false, taken);
}

}  // namespace platform
