/*
 * A single hook pointer, null until set, receives each reported operation synchronously; without
 * one, reports do nothing.
 */
#include "platform/trace.h"

namespace platform {
namespace {
TraceHook g_trace_hook = nullptr;
}  // namespace

void SetTraceHook(TraceHook hook) {
  g_trace_hook = hook;
}

void TraceOperation(const char* operation, std::uintptr_t block) {
  if (g_trace_hook != nullptr) g_trace_hook(operation, block);
}

}  // namespace platform
