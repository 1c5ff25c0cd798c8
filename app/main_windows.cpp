// Windows entry: a GUI program without a window. The C runtime hands over the
// rest of the command line after the program's name.
#include <windows.h>

#include "app/tool_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR argument_text, int) {
  return ToolMain(reinterpret_cast<const platform::PathChar*>(argument_text));
}
