// A seam for tests: when a hook is set, every platform operation reports its
// name to it before it acts. Nothing in the tool sets a hook.
//
// The operations on blocks also name the block, so that a test can tell the
// two buffers apart: FreeBlock reports the block it gives back, and
// AllocateZeroed reports once it has its block, with the block's address (0
// when it has none).
#pragma once

#include <cstdint>

namespace platform {

using TraceHook = void (*)(const char* operation, std::uintptr_t block);

void SetTraceHook(TraceHook hook);

// Called by the backends in each operation.
void TraceOperation(const char* operation, std::uintptr_t block = 0);

}  // namespace platform
