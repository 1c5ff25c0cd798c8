// Windows backend, messages: each one is a modal warning box with no owner
// window, and the run waits until it is dismissed.
#include <windows.h>

#include "platform/platform.h"
#include "platform/trace.h"
#include "platform/windows/wide.h"

namespace platform {

void ShowWarning(const PathChar* text) {
  TraceOperation("ShowWarning");
  MessageBoxW(nullptr, Wide(text), L"Quorvex", MB_OK | MB_ICONWARNING);
}

void ShowWarningAndGoOn(const PathChar* text) {
  ShowWarning(text);
}

}  // namespace platform
