// Browser backend: blocks from the module's own heap. The heap grows up to the
// module's memory limit and no further: a block beyond it is one that cannot
// be had, null, as GlobalAlloc gives. Blocks given back are reused by the next
// map, so one call after another needs the memory of the largest map only.
//
// The blocks are not zero-filled. The run asks for two: the compressed buffer,
// which is read whole in one read, and the body, which the decompression
// writes whole; a map that delivers fewer bytes to either fails before any
// byte of it is read. Zeroes would be overwritten before they are seen: in
// the page, filling them would cost time and change nothing.
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/trace.h"

namespace platform {

void* AllocateZeroed(std::uint32_t size) {
  void* const block = size != 0 ? std::malloc(size) : nullptr;
  TraceOperation("AllocateZeroed", reinterpret_cast<std::uintptr_t>(block));
  return block;
}

void FreeBlock(void* block) {
  TraceOperation("FreeBlock", reinterpret_cast<std::uintptr_t>(block));
  std::free(block);
}

}  // namespace platform
