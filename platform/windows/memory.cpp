// Windows backend, memory: the zero-filled blocks of the contract are
// movable global memory, locked while the run holds them.
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/trace.h"

namespace platform {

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

}  // namespace platform
