// Windows backend, text: the contract's two string operations are the shell's
// path and string functions.
#include <shlwapi.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/trace.h"
#include "platform/windows/wide.h"

namespace platform {

void UnquotePath(PathChar* path) {
  TraceOperation("UnquotePath");
  PathUnquoteSpacesW(Wide(path));
}

const PathChar* FindIgnoringCase(const PathChar* text, const PathChar* pattern) {
  TraceOperation("FindIgnoringCase");
  return reinterpret_cast<const PathChar*>(StrStrIW(Wide(text), Wide(pattern)));
}

}  // namespace platform
