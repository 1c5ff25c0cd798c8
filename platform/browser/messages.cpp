/*
 * Warnings append to one shared list and return without waiting; it grows until ClearMessages
 * empties it.
 */
#include "platform/browser/messages.h"

#include "platform/platform.h"
#include "platform/trace.h"

namespace platform {
namespace {

std::vector<ShownMessage> g_messages;

}  // namespace

const std::vector<ShownMessage>& ShownMessages() {
  // This is the live list, so a later warning may invalidate iterators into it.
  return g_messages;
}

void ClearMessages() {
  g_messages.clear();
}

void ShowWarning(const PathChar* text) {
  TraceOperation("ShowWarning");
  g_messages.push_back(ShownMessage{text, false});
}

void ShowWarningAndGoOn(const PathChar* text) {
  // The trace name matches ShowWarning's; only goes_on tells the two apart.
  TraceOperation("ShowWarning");
  g_messages.push_back(ShownMessage{text, true});
}

}  // namespace platform
