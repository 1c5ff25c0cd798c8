// Command-line entry for POSIX systems. Each argument is one map, taken as it
// stands; the maps are done one after the other, each as a complete run of its
// own. Options come in the usual long form, and `--` ends them.
//
// Exit status: 0 when every map was extracted, 1 when any map failed, 2 when
// the command line itself is wrong.
#include <signal.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/extract_map.h"
#include "platform/posix/files.h"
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
    "Maps/Track.Map.Gbx gives Maps/Track.LightMap1.webp, Maps/Track.LightMap2.jpg,\n"
    "... Each image is written to a temporary file in the same folder and renamed\n"
    "to its name once complete, so an existing image is replaced only by a whole\n"
    "one; on SIGINT, SIGTERM or SIGHUP the temporary file is removed.\n"
    "The maps are done one after the other; a failure on one does not stop\n"
    "the next. Each message is one line on standard error:\n"
    "  quorvex: MAP: TEXT\n"
    "  quorvex: MAP: TEXT (FILE: REASON)   the system's reason, where it gave one\n"
    "  quorvex: MAP: warning: TEXT         the map is still extracted\n"
    "A name with control characters or bytes invalid in the locale is quoted.\n"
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

// On SIGINT, SIGTERM and SIGHUP: the temporary file of the image being
// written goes, then the process ends by the signal as it would have.
extern "C" void EndBySignal(int signal_number) {
  platform::RemoveTemporaryFile();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // delivered once the handler returns
}

void EndBySignalAfterCleanUp() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    // A signal ignored from the start (nohup, a background job) stays so.
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = EndBySignal;
    sigemptyset(&action.sa_mask);
    for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit, or to a pipe whose reader has gone,
  // fails with an error the tool handles (EFBIG, EPIPE) instead of ending the
  // process with a signal: the run then goes on to its message.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  EndBySignalAfterCleanUp();
  // Names in messages are quoted by what the locale's encoding takes; the
  // messages themselves stay in English.
  std::setlocale(LC_CTYPE, "");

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

  // No image of this call replaces any of its maps.
  options_ended = false;
  for (int i = 1; i < argc; ++i) {
    if (!options_ended && std::strcmp(argv[i], "--") == 0) {
      options_ended = true;
      continue;
    }
    platform::ProtectFromReplacing(argv[i]);
  }

  // Then the maps, in the order given, each one complete before the next.
  // The images' names come from each map's own file name.
  MapOptions map_options;
  map_options.cut_in_file_name = true;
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
    if (!ExtractMap(map_path.c_str(), map_options)) status = kSomeMapFailed;
    platform::SetMessageMap(nullptr);
  }
  return status;
}
