#include "platform/browser/messages.h"

#include "platform/platform.h"
#include "platform/trace.h"

namespace platform {
namespace {

std::vector<std::u16string> g_messages;

}  // namespace

const std::vector<std::u16string>& ShownMessages() {
  return g_messages;
}

void ClearMessages() {
  g_messages.clear();
}

void ShowWarning(const PathChar* text) {
  TraceOperation("ShowWarning");
  g_messages.emplace_back(text);
}

void ShowWarningAndGoOn(const PathChar* text) {
  ShowWarning(text);
}

}  // namespace platform
