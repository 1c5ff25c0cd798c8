// Command-line entry for POSIX systems. The arguments after the program's
// name, joined with single blanks, form the argument text, as the rest of the
// command line does on Windows.
#include <csignal>
#include <string>

#include "app/tool_main.h"
#include "platform/posix_text.h"

int main(int argc, char** argv) {
  // A write past the file-size limit, or to a pipe whose reader has gone,
  // fails with an error the tool handles (EFBIG, EPIPE) instead of ending the
  // process with a signal: the run then goes on to its message and exit 0.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined.push_back(' ');
    joined.append(argv[i]);
  }
  const std::u16string argument_text = platform::DecodeNativeText(joined.data(), joined.size());
  return ToolMain(argument_text.c_str());
}
