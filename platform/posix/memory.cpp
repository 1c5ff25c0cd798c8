// POSIX backend, memory: the zero-filled blocks of the contract. Small blocks
// come from the C library; large ones straight from the kernel, on a 2 MiB
// boundary, and go back to it when they are freed.
#include "platform/posix/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/trace.h"

namespace platform {
namespace {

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

}  // namespace platform
