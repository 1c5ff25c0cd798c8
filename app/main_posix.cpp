// Command-line entry for POSIX systems. Each argument is one map, taken as it
// stands; the maps are done one after the other, each as a complete run of its
// own. Options come in the usual long form, and `--` ends them.
//
// Exit status: 0 when every map was extracted, 1 when any map failed, 2 when
// the command line itself is wrong.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/extract_map.h"
#include "platform/posix/message_line.h"
#include "platform/posix/text.h"

namespace {

constexpr int kAllExtracted = 0;
constexpr int kSomeMapFailed = 1;
constexpr int kUsageError = 2;

constexpr char kUsageLine[] = "Usage: quorvex [--] MAP...\n";

constexpr char kHelp[] =
    "Usage: quorvex [--] MAP...\n"
    "  or:  quorvex --help | --version\n"
    "Save the lightmap images of each Gbx map file MAP (*.Map.Gbx) beside it:\n"
    "Track.Map.Gbx gives Track.LightMap1.webp, Track.LightMap2.jpg, ...\n"
    "The maps are done one after the other; a failure on one does not stop\n"
    "the next. Each message is one line on standard error:\n"
    "  quorvex: MAP: TEXT\n"
    "\n"
    "      --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "      --         end the options: every later argument is a map\n"
    "\n"
    "Exit status:\n"
    "  0  every map was extracted\n"
    "  1  at least one map failed\n"
    "  2  the command line was wrong\n";

constexpr char kVersion[] =
    "quorvex " QUORVEX_VERSION
    "\n"
    "Copyright (C) 2026 The Quorvex developers\n"
    "License GPL-2.0-or-later: GNU General Public License, version 2 or later.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Prints `text` on standard output. A failed write is the run's failure; it
// is said on standard error unless the reader of a pipe has simply gone.
int PrintAndExit(const char* text) {
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return kAllExtracted;
  if (errno != EPIPE) std::fputs("quorvex: could not write to standard output\n", stderr);
  return kSomeMapFailed;
}

int UsageError(const char* argument) {
  std::fprintf(stderr, "quorvex: unknown option '%s'\n", argument);
  std::fputs("Try 'quorvex --help' for more information.\n", stderr);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit, or to a pipe whose reader has gone,
  // fails with an error the tool handles (EFBIG, EPIPE) instead of ending the
  // process with a signal: the run then goes on to its message.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  // Options first, wherever they stand before `--`: the first one decides.
  int maps = 0;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (options_ended || argument[0] != '-') {
      ++maps;
    } else if (std::strcmp(argument, "--") == 0) {
      options_ended = true;
    } else if (std::strcmp(argument, "--help") == 0) {
      return PrintAndExit(kHelp);
    } else if (std::strcmp(argument, "--version") == 0) {
      return PrintAndExit(kVersion);
    } else {
      return UsageError(argument);
    }
  }
  if (maps == 0) {
    std::fputs(kUsageLine, stderr);
    return kUsageError;
  }

  // Then the maps, in the order given, each one complete before the next.
  int status = kAllExtracted;
  options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!options_ended && std::strcmp(argument, "--") == 0) {
      options_ended = true;
      continue;
    }
    const std::u16string map_path = platform::DecodeNativeText(argument, std::strlen(argument));
    platform::SetMessageMap(argument);
    if (!ExtractMap(map_path.c_str())) status = kSomeMapFailed;
    platform::SetMessageMap(nullptr);
  }
  return status;
}
