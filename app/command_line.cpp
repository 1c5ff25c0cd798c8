// The options are parsed by getopt_long, the C library's: short ones bundle,
// long ones take unambiguous prefixes and "--opt=value" or "--opt value", and
// `--` ends them.
#include "app/command_line.h"

#include <getopt.h>
#include <strings.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_options.h"
#include "platform/posix/message_line.h"

namespace {

// --help: what the tool does, then a line or more for each option of the
// table, then how maps and messages are given.
constexpr char kHelpStart[] =
    "Usage: quorvex [OPTION]... [--] MAP...\n"
    "  or:  quorvex --help | --version\n"
    "Save the lightmap images of each Gbx map file MAP (*.Map.Gbx) beside it:\n"
    "Maps/Track.Map.Gbx gives Maps/Track.LightMap1.webp, Maps/Track.LightMap2.jpg,\n"
    "... Each image is written to a temporary file in the same folder and renamed\n"
    "to its name once complete, so an existing image is replaced only by a whole\n"
    "one; on SIGINT, SIGTERM, SIGHUP and the like the temporary file is removed.\n"
    "\n";
constexpr char kHelpEnd[] =
    "      --                end the options: every later argument is a map\n"
    "Short options bundle (-nv); a long option may be shortened while it stays\n"
    "unambiguous (--out). A map whose name starts with '-' is given as ./-x.Map.Gbx\n"
    "or after --.\n"
    "\n"
    "The maps are done one after the other; a failure on one does not stop\n"
    "the next. Each message is one line on standard error:\n"
    "  quorvex: MAP: TEXT\n"
    "  quorvex: MAP: TEXT (FILE: REASON)   the system's reason, where it gave one\n"
    "  quorvex: MAP: warning: TEXT         the map is still extracted\n"
    "A name with control characters or bytes invalid in the locale is quoted;\n"
    "in the lines of -l and -v, so is any name with more than letters, digits\n"
    "and ._-+,:@%/= in it, so that each reads back in the shell as one word.\n"
    "\n"
    "Exit status:\n"
    "  0  every map was extracted (or listed)\n"
    "  1  at least one map failed, or standard output could not be written\n"
    "  2  the command line was wrong\n"
    "  3  every map was read and every image written, but some maps had no\n"
    "     lightmaps\n"
    "\n"
    "Report bugs to the Quorvex developers <developers@quorvex.invalid>.\n";

// getopt_long's options, from the table. A long option's code is its letter
// with kLongForm added, so that an option getopt_long refuses is told by its
// code alone, long form or short: `--list=x` (a value it does not take),
// `--out` or `-d` at the end (no value).
constexpr int kLongForm = 0x100;

// ":" (a missing value is its own answer), then each letter, with ':' after
// one that takes a value.
constexpr auto kShortOptions = [] {
  std::array<char, 2 + 2 * kCommandOptionCount> letters{};
  std::size_t at = 0;
  letters[at++] = ':';
  for (const CommandOption& o : kCommandOptions) {
    letters[at++] = o.letter;
    if (o.value != nullptr) letters[at++] = ':';
  }
  return letters;
}();

constexpr auto kLongOptions = [] {
  std::array<option, kCommandOptionCount + 1> options{};
  for (std::size_t i = 0; i < kCommandOptionCount; ++i) {
    const CommandOption& o = kCommandOptions[i];
    options[i] = {o.name, o.value != nullptr ? required_argument : no_argument, nullptr,
                  o.letter + kLongForm};
  }
  return options;  // the last one all zero, as getopt_long wants
}();

// The option of the table whose letter is `code`'s, or null.
const CommandOption* OptionOf(int code) {
  for (const CommandOption& o : kCommandOptions) {
    if (o.letter == (code & ~kLongForm)) return &o;
  }
  return nullptr;
}

// How an option of the table was written: "--list" or "-l".
std::string Written(const CommandOption& o, int code) {
  return (code & kLongForm) != 0 ? std::string("--") + o.name : std::string("-") + o.letter;
}

bool EndsInGbx(const char* argument) {
  const std::size_t length = std::strlen(argument);
  return length >= 4 && strcasecmp(argument + length - 4, ".Gbx") == 0;
}

// The long options of the table that `name` (without "--" and "=value") is
// the beginning of.
std::vector<std::string> LongOptionsStartingWith(const std::string& name) {
  std::vector<std::string> matches;
  for (const CommandOption& o : kCommandOptions) {
    if (std::strncmp(o.name, name.c_str(), name.size()) == 0) {
      matches.push_back(std::string("--") + o.name);
    }
  }
  return matches;
}

// The line for an option getopt_long refused: `result` is what it returned
// (':' for a missing value, '?' otherwise) and `code` its optopt. Only an
// option outside the table needs the element it was in: `long_element` for a
// long one (getopt_long has moved past it), `short_element` for a short one,
// or null.
std::string RefusedOption(int result, int code, const char* long_element,
                          const char* short_element) {
  if (const CommandOption* o = OptionOf(code)) {
    const std::string named = platform::QuoteName(Written(*o, code));
    if (result == ':') return "option '" + named + "' needs a value";
    // A letter of the table is refused only as a long option given a value.
    return "option '" + named + "' takes no value";
  }
  const char* const element = code == 0 ? long_element : short_element;
  std::string named = std::string("-") + char(code);
  std::vector<std::string> matches;
  if (code == 0) {
    named = std::string(element).substr(0, std::string(element).find('='));
    matches = LongOptionsStartingWith(named.substr(2));
  }
  named = platform::QuoteName(named);
  if (matches.size() > 1) {
    std::string line = "option '" + named + "' is ambiguous:";
    for (const std::string& match : matches) line += " " + match;
    return line;
  }
  if (element != nullptr && EndsInGbx(element)) {
    // The two ways to give it as a map, ready to be pasted.
    return "unknown option '" + named + "'; as a map, give " +
           platform::QuoteField(std::string("./") + element) + " or -- " +
           platform::QuoteField(element);
  }
  return "unknown option '" + named + "'";
}

}  // namespace

// Each option as "  -d, --output-dir=DIR  " and its text from column 24, the
// text's further lines from column 26.
std::string HelpText() {
  constexpr std::size_t kTextColumn = 24;
  std::string help = kHelpStart;
  for (const CommandOption& o : kCommandOptions) {
    std::string line = std::string("  -") + o.letter + ", --" + o.name;
    if (o.value != nullptr) line += std::string("=") + o.value;
    line += "  ";
    if (line.size() < kTextColumn) line.resize(kTextColumn, ' ');
    const std::string text = o.help;
    std::size_t from = 0;
    for (;;) {
      const std::size_t end = text.find('\n', from);
      help += line + text.substr(from, end - from) + "\n";
      if (end == std::string::npos) break;
      from = end + 1;
      line.assign(kTextColumn + 2, ' ');
    }
  }
  return help + kHelpEnd;
}

const char kVersionText[] =
    "quorvex " QUORVEX_VERSION
    "\n"
    "Copyright (C) 2026 The Quorvex developers\n"
    "License GPL-2.0-or-later: GNU General Public License, version 2 or later.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  opterr = 0;
  for (;;) {
    const int previous = optind;
    const int code = getopt_long(argc, argv, kShortOptions.data(), kLongOptions.data(), nullptr);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      // A letter outside the table was read in a bundle of short options:
      // the element getopt_long moved past, unless that is a map it stepped
      // over on its way (then it is still inside the element it stands on).
      const bool moved_past_an_option =
          optind > previous && argv[optind - 1][0] == '-' && argv[optind - 1][1] != 0;
      const char* short_element =
          moved_past_an_option || optind >= argc ? argv[optind - 1] : argv[optind];
      line.action = CommandLine::Action::kRefused;
      line.refusal = RefusedOption(code, optopt, argv[optind - 1], short_element);
      return line;
    }
    switch (code & ~kLongForm) {
      case 'd':
        line.output_dir = optarg;
        break;
      case 'l':
        line.list_only = true;
        break;
      case 'n':
        line.keep_existing = true;
        break;
      case 'q':
        line.quiet = true;
        break;
      case 'v':
        line.verbose = true;
        break;
      case 'h':
        line.action = CommandLine::Action::kHelp;
        return line;
      case 'V':
        line.action = CommandLine::Action::kVersion;
        return line;
    }
  }
  line.first_map = optind;
  // No map: only the usage line.
  if (optind >= argc) line.action = CommandLine::Action::kRefused;
  return line;
}
