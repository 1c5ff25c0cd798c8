// The Linux tool's command line, read with getopt_long from the table of
// options (app/command_options.h): what the call is asked to do, or why it
// is refused.
#pragma once

#include <string>

struct CommandLine {
  enum class Action {
    kRunMaps,  // the maps from argv[first_map] on
    kHelp,     // print HelpText() and exit
    kVersion,  // print kVersionText and exit
    kRefused,  // say `refusal` (empty: only the usage line), then point to --help
  };
  Action action = Action::kRunMaps;
  std::string refusal;
  const char* output_dir = nullptr;  // -d, as given
  bool list_only = false;            // -l
  bool keep_existing = false;        // -n
  bool quiet = false;                // -q
  bool verbose = false;              // -v
  int first_map = 0;                 // the maps stand after the options
};

// Reads the options wherever they stand before `--`; getopt_long moves the
// maps after them, in their order. The first of --help and --version decides.
CommandLine ReadCommandLine(int argc, char** argv);

// --help's text: what the tool does, a line or more for each option of the
// table, how maps and messages are given, and the exit statuses.
std::string HelpText();

extern const char kVersionText[];
