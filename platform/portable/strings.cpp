// The contract's two string operations, for the backends whose system has no
// such functions of its own (POSIX and the browser): a path unquoted in place,
// and a pattern found with ASCII letters folded, as the Windows shell's
// functions do for the patterns the tool looks for.
#include <cstddef>

#include "platform/platform.h"
#include "platform/trace.h"

namespace platform {
namespace {

char16_t FoldAscii(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

}  // namespace

void UnquotePath(PathChar* path) {
  TraceOperation("UnquotePath");
  if (path[0] != u'"') return;
  std::size_t length = 1;
  while (path[length] != 0) ++length;
  if (length < 2 || path[length - 1] != u'"') return;
  for (std::size_t i = 0; i + 2 < length; ++i) path[i] = path[i + 1];
  path[length - 2] = 0;
}

const PathChar* FindIgnoringCase(const PathChar* text, const PathChar* pattern) {
  TraceOperation("FindIgnoringCase");
  if (pattern[0] == 0) return text;
  for (const PathChar* start = text; *start != 0; ++start) {
    std::size_t i = 0;
    while (pattern[i] != 0 && FoldAscii(start[i]) == FoldAscii(pattern[i])) ++i;
    if (pattern[i] == 0) return start;
  }
  return nullptr;
}

}  // namespace platform
