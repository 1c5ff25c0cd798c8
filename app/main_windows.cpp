// Windows entry: a GUI program without a window. The C runtime hands over the
// rest of the command line after the program's name.
#include <windows.h>

#include "app/extract_map.h"
#include "app/messages.h"
#include "app/report.h"

namespace {

// The Windows run: from the argument text (may be null) to the image files
// beside the map. The text, cut after kMaxPathUnits units and unquoted, is
// the one map's path. Returns 0 on every path.
int ToolMain(const platform::PathChar* argument_text) {
  if (argument_text == nullptr || argument_text[0] == 0) {
    ReportMessage(messages::kUsage);
    return 0;
  }
  platform::PathChar map_path[platform::kPathBufferUnits];
  CopyPath(argument_text, map_path);
  platform::UnquotePath(map_path);
  ExtractMap(map_path);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR argument_text, int) {
  return ToolMain(reinterpret_cast<const platform::PathChar*>(argument_text));
}
