// A seam for tests: when a hook is set, every platform operation reports its
// name to it before it acts. Nothing in the tool sets a hook.
#pragma once

namespace platform {

using TraceHook = void (*)(const char* operation);

void SetTraceHook(TraceHook hook);

// Called by the backends at the start of each operation.
void TraceOperation(const char* operation);

}  // namespace platform
