// POSIX backend, memory: the zero-filled blocks of the contract. Small blocks
// come from the C library; large ones straight from the kernel, on a 2 MiB
// boundary. A large block given back is kept for the next map's run and
// cleared for it, so that a call of many maps faults its buffers in once
// rather than once per map; it goes back to the kernel when the next map
// needs more, or far less.
#include "platform/posix/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/trace.h"

namespace platform {
namespace {

// Blocks this large (a map's two buffers, about 3 MiB and 8 MiB for a map of
// real size) are each taken from the kernel for itself, so that each goes
// back to the system once no map of the call can use it again: one call does
// map after map, and its peak memory is that of its largest map alone. Left
// to itself, the C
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

// The blocks given back and kept for the next runs. A run holds its
// compressed buffer and its body: two blocks are kept, so that the next run
// finds one for each.
MappedBlock g_kept_blocks[2];

// A kept block is used again for a block of `length` only while it is not
// more than this many times as long: after a map much larger than the rest,
// its blocks go back to the system.
constexpr std::size_t kLongestKeptFactor = 4;

// Only blocks up to this length are kept: a kept block is cleared with
// memset for the next map, which touches every page of it, while a fresh
// mapping is zero without a page touched. A map's buffers are a few MiB;
// a damaged map may declare a body of gigabytes that is never written, and
// clearing such a block for the next one would cost its whole size in
// memory and time.
constexpr std::size_t kKeptUpTo = std::size_t{64} << 20;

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

// The shortest kept block that is long enough for `length` and not far
// longer, cleared for `size` bytes and moved into `slot`. Where none is, every
// kept block goes back to the kernel before a new one is mapped, so that the
// call holds no more than its largest map needs. Null then.
void* ReuseKeptBlock(std::size_t length, std::uint32_t size, MappedBlock* slot) {
  MappedBlock* best = nullptr;
  for (MappedBlock& kept : g_kept_blocks) {
    if (kept.address == nullptr || kept.length < length ||
        kept.length / kLongestKeptFactor > length) {
      continue;
    }
    if (best == nullptr || kept.length < best->length) best = &kept;
  }
  if (best == nullptr) {
    for (MappedBlock& kept : g_kept_blocks) {
      if (kept.address != nullptr) ::munmap(kept.address, kept.length);
      kept = MappedBlock{};
    }
    return nullptr;
  }
  // Advised as a fresh block of `size` would be: its whole huge pages, and
  // nothing past the last one (which an earlier, larger use advised).
  const auto start = reinterpret_cast<std::uintptr_t>(best->address);
  const std::uintptr_t advised_end = (start + size) / kHugePageSize * kHugePageSize;
#ifdef MADV_NOHUGEPAGE
  if (advised_end < start + best->length) {
    ::madvise(reinterpret_cast<void*>(advised_end), start + best->length - advised_end,
              MADV_NOHUGEPAGE);
  }
#endif
  AdviseHugePages(best->address, size);
  std::memset(best->address, 0, size);
  *slot = *best;
  *best = MappedBlock{};
  return slot->address;
}

void* AllocateLargeBlock(std::uint32_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  for (MappedBlock& slot : g_mapped_blocks) {
    if (slot.address != nullptr || page <= 0) continue;
    const std::size_t length = RoundUp(size, static_cast<std::uintptr_t>(page));
    if (void* const kept = ReuseKeptBlock(length, size, &slot)) return kept;
    void* const block = MapAlignedBlock(length);
    if (block == nullptr) break;
    slot = MappedBlock{block, length};
    AdviseHugePages(block, size);
    return block;
  }
  void* const block = std::calloc(1, size);
  if (block != nullptr) AdviseHugePages(block, size);
  return block;
}

// Gives back a block taken from the kernel: kept for the next run while
// there is room, else to the kernel. False if `block` is none.
bool UnmapBlock(void* block) {
  if (block == nullptr) return false;
  for (MappedBlock& slot : g_mapped_blocks) {
    if (slot.address != block) continue;
    MappedBlock* room = nullptr;
    for (MappedBlock& kept : g_kept_blocks) {
      if (kept.address == nullptr) room = &kept;
    }
    if (room != nullptr && slot.length <= kKeptUpTo) {
      *room = slot;
    } else {
      ::munmap(block, slot.length);
    }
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
