// POSIX backend, the message line: each message the run shows becomes one
// line on standard error, naming the map it is about.
#include "platform/posix/message_line.h"

#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/text.h"
#include "platform/posix/transfer.h"
#include "platform/trace.h"

namespace platform {
namespace {

const char* g_message_map = nullptr;

}  // namespace

void SetMessageMap(const char* map) {
  g_message_map = map;
}

void ShowWarning(const PathChar* text) {
  TraceOperation("ShowWarning");
  std::string line = "quorvex: ";
  if (g_message_map != nullptr) line.append(g_message_map).append(": ");
  line.append(EncodeNativeText(text)).append("\n");
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace platform
