// POSIX backend: the Windows operations stood in for with POSIX calls.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix_memory.h"
#include "platform/posix_report.h"
#include "platform/posix_text.h"
#include "platform/trace.h"

namespace platform {
namespace {

// One read() or write() moves at most this much; larger counts are looped.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

char16_t FoldAscii(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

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

// The check after an open made without blocking, on both sides: the
// descriptor is a regular file (the name may have been given to something
// else since it was looked at), and from now on its reads and writes block.
// `*info` is then the file's.
bool IsRegularAndMadeBlocking(int fd, struct stat* info) {
  const int flags = ::fcntl(fd, F_GETFL);
  return ::fstat(fd, info) == 0 && S_ISREG(info->st_mode) && flags >= 0 &&
         ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The outcome of moving a run of bytes to or from a descriptor.
struct Transfer {
  std::size_t moved = 0;
  bool failed = false;  // the system reported an error
};

// Moves `count` bytes with `step(offset, want)`, a read() or write() of `want`
// bytes at `offset` into the run, in pieces of at most kMaxTransfer, retrying
// on EINTR. Stops when all are moved, when a step moves nothing (the end of a
// file) or when one fails.
template <typename Step>
Transfer TransferAll(std::size_t count, Step step) {
  Transfer transfer;
  while (transfer.moved < count) {
    std::size_t want = count - transfer.moved;
    if (want > kMaxTransfer) want = kMaxTransfer;
    const ssize_t n = step(transfer.moved, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) transfer.failed = true;
    if (n <= 0) break;
    transfer.moved += static_cast<std::size_t>(n);
  }
  return transfer;
}

void WriteAllToStandardError(const std::string& line) {
  TransferAll(line.size(), [&line](std::size_t offset, std::size_t want) {
    return ::write(STDERR_FILENO, line.data() + offset, want);
  });
}

// Blocks this large (a map's two buffers, about 3 MiB and 8 MiB for a map of
// real size) are each taken from the kernel for itself, so that each goes
// back to the system when the run gives it back: one call does map after map,
// and its peak memory is that of its largest map alone. Left to itself, the C
// library maps blocks from this size on too, but raises that threshold once
// such a block is freed, and then keeps the next maps' buffers in a heap that
// it does not give back. A block from the kernel starts on a 2 MiB boundary,
// so every whole huge page in it can be advised: a fresh block is faulted in
// and zeroed by the kernel page by page on first touch, and in 2 MiB pages
// that costs a fraction of what 4 KiB pages do.
constexpr std::size_t kMappedFrom = std::size_t{128} << 10;

// The blocks taken from the kernel, so that FreeBlock can give each back with
// its length. A run holds two; a block that finds no free slot, or no
// mapping, comes from calloc instead.
struct MappedBlock {
  void* address = nullptr;
  std::size_t length = 0;
};
MappedBlock g_mapped_blocks[4];

std::uintptr_t RoundUp(std::uintptr_t value, std::uintptr_t unit) {
  return (value + unit - 1) / unit * unit;
}

// A zero-filled block of `length` bytes (a whole number of pages) that
// starts on a 2 MiB boundary: 2 MiB more than that is mapped and the two
// ends are given back. Null when the kernel has no room.
void* MapAlignedBlock(std::size_t length) {
  const std::size_t reserved = length + kHugePageSize;
  void* const mapping =
      ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = RoundUp(start, kHugePageSize);
  const std::size_t head = aligned - start;
  const std::size_t tail = reserved - head - length;
  if (head > 0) ::munmap(mapping, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  return reinterpret_cast<void*>(aligned);
}

void* AllocateLargeBlock(std::uint32_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  for (MappedBlock& slot : g_mapped_blocks) {
    if (slot.address != nullptr || page <= 0) continue;
    const std::size_t length = RoundUp(size, static_cast<std::uintptr_t>(page));
    void* const block = MapAlignedBlock(length);
    if (block == nullptr) break;
    slot = MappedBlock{block, length};
    return block;
  }
  return std::calloc(1, size);
}

// Gives back a block taken from the kernel; false if `block` is none.
bool UnmapBlock(void* block) {
  if (block == nullptr) return false;
  for (MappedBlock& slot : g_mapped_blocks) {
    if (slot.address != block) continue;
    ::munmap(block, slot.length);
    slot = MappedBlock{};
    return true;
  }
  return false;
}

}  // namespace

bool AdviseHugePages(void* block, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  if (size > UINTPTR_MAX - start) return false;
  const std::uintptr_t first = RoundUp(start, kHugePageSize);
  const std::uintptr_t end = (start + size) / kHugePageSize * kHugePageSize;
  if (end <= first) return false;
#ifdef MADV_HUGEPAGE
  return ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
#else
  return false;  // a system without transparent huge pages
#endif
}

bool PathExists(const PathChar* path) {
  TraceOperation("PathExists");
  // The name itself counts, as on Windows: a symlink that leads nowhere
  // exists, and fails to open.
  struct stat info;
  return ::lstat(EncodeNativeText(path).c_str(), &info) == 0;
}

void UnquotePath(PathChar* path) {
  TraceOperation("UnquotePath");
  if (path[0] != u'"') return;
  std::size_t length = 1;
  while (path[length] != 0) ++length;
  if (length < 2 || path[length - 1] != u'"') return;
  for (std::size_t i = 0; i + 2 < length; ++i) path[i] = path[i + 1];
  path[length - 2] = 0;
}

const PathChar* FindIgnoringCase(const PathChar* text, const PathChar* pattern) {
  TraceOperation("FindIgnoringCase");
  if (pattern[0] == 0) return text;
  for (const PathChar* start = text; *start != 0; ++start) {
    std::size_t i = 0;
    while (pattern[i] != 0 && FoldAscii(start[i]) == FoldAscii(pattern[i])) ++i;
    if (pattern[i] == 0) return start;
  }
  return nullptr;
}

FileHandle OpenFileForReading(const PathChar* path) {
  TraceOperation("OpenFileForReading");
  // Only a regular file is a disk file, and nothing else is even opened:
  // opening a named pipe lets a writer that waits for a reader go on (only
  // to be killed by SIGPIPE when it is closed unread), and opening a device
  // can act on it (a tape rewinds on close). So the type is looked at first,
  // and once more on the open descriptor, in case the name was given to
  // something else in between. The open must not wait either, so it is made
  // without blocking.
  const std::string name = EncodeNativeText(path);
  struct stat info;
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kNoFile;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  if (!IsRegularAndMadeBlocking(fd, &info)) {
    ::close(fd);
    return kNoFile;
  }
  g_held_for_reading = HeldFile{fd, info.st_dev, info.st_ino};
  return fd;
}

FileHandle CreateFileForWriting(const PathChar* path) {
  TraceOperation("CreateFileForWriting");
  // An image name in a folder is a disk file, as on Windows. What exists at
  // the name (through a symlink too) is looked at before it is opened: the
  // file held open for reading is not shared for writing, so it is never
  // opened for writing at all, and anything that is not a regular file (a
  // named pipe, a socket, a device) is refused without being opened. A name
  // that is free, or a symlink that leads to a free name, is created. The
  // same is checked again on the open descriptor, in case the name was given
  // to something else in between, and only then is the file emptied. The
  // open never waits, not even on a named pipe that took the name meanwhile.
  const std::string name = EncodeNativeText(path);
  struct stat info;
  if (::stat(name.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode) || IsHeldForReading(info)) return kNoFile;
  } else if (errno != ENOENT) {
    return kNoFile;
  }
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return kNoFile;
  if (!IsRegularAndMadeBlocking(fd, &info) || IsHeldForReading(info) || ::ftruncate(fd, 0) != 0) {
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
  auto* out = static_cast<unsigned char*>(buffer);
  const Transfer transfer = TransferAll(count, [file, out](std::size_t offset, std::size_t want) {
    return ::read(Descriptor(file), out + offset, want);
  });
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
  const auto* in = static_cast<const unsigned char*>(bytes);
  const Transfer transfer = TransferAll(count, [file, in](std::size_t offset, std::size_t want) {
    return ::write(Descriptor(file), in + offset, want);
  });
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

void* AllocateZeroed(std::uint32_t size) {
  void* block = nullptr;
  if (size >= kMappedFrom) {
    block = AllocateLargeBlock(size);
    if (block != nullptr) AdviseHugePages(block, size);
  } else if (size != 0) {
    block = std::calloc(1, size);
  }
  TraceOperation("AllocateZeroed", reinterpret_cast<std::uintptr_t>(block));
  return block;
}

void FreeBlock(void* block) {
  TraceOperation("FreeBlock", reinterpret_cast<std::uintptr_t>(block));
  if (!UnmapBlock(block)) std::free(block);
}

namespace {

const char* g_message_map = nullptr;

}  // namespace

void SetMessageMap(const char* map) {
  g_message_map = map;
}

void ShowWarning(const PathChar* text) {
  TraceOperation("ShowWarning");
  std::string line = "quorvex: ";
  if (g_message_map != nullptr) line.append(g_message_map).append(": ");
  WriteAllToStandardError(line + EncodeNativeText(text) + "\n");
}

}  // namespace platform
