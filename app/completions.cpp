// Writes a shell's completion for the Linux tool at build time: the file of
// packaging/ for that shell, with its line "# @OPTIONS@" replaced by the
// options of the table (app/command_options.h), so that what the shells
// complete is what the tool parses.
//
//   quorvex-completions bash|zsh|fish IN OUT
//
// Exit status 0, or 1 with the reason on standard error.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/command_options.h"

namespace {

constexpr char kMarker[] = "# @OPTIONS@";

std::string LongForm(const CommandOption& o) {
  return std::string("--") + o.name;
}

// The letters of the options that take a value, and of those that take none
// and do not end the call (they may stand before a value option in a bundle).
std::string Letters(bool with_value) {
  std::string letters;
  for (const CommandOption& o : kCommandOptions) {
    if ((o.value != nullptr) == with_value && !o.ends_the_call) letters += o.letter;
  }
  return letters;
}

std::string Bash() {
  std::string words;
  std::string takes_value;
  for (std::size_t i = 0; i < kCommandOptionCount; ++i) {
    const CommandOption& o = kCommandOptions[i];
    words += std::string(" -") + o.letter + " " + LongForm(o) + (o.value ? "=" : "");
    if (o.value != nullptr) {
      if (!takes_value.empty()) takes_value += " || ";
      takes_value += "[[ ${#1} -ge " + std::to_string(2 + UnambiguousPrefixLength(i)) + " && " +
                     LongForm(o) + " == \"$1\"* ]]";
    }
  }
  if (takes_value.empty()) takes_value = "false";
  return "_quorvex_option_words()\n{\n    printf '%s\\n'" + words +
         " --\n}\n"
         "_quorvex_long_takes_value()\n{\n"
         "    # A long option that takes a value, or a beginning of it that\n"
         "    # getopt_long takes for it alone.\n    " +
         takes_value +
         "\n}\n"
         "_quorvex_short_takes_value()\n{\n"
         "    # A bundle of short options that ends in one taking a value.\n"
         "    [[ $1 == -*[" +
         Letters(true) +
         "] && $1 != --* ]]\n}\n"
         "_quorvex_joined_short_value()\n{\n"
         "    # Such a bundle with the value joined to it: BASH_REMATCH[1] and [2].\n"
         "    [[ $1 =~ ^(-[" +
         Letters(false) + "]*[" + Letters(true) + "])(.+)$ ]]\n}\n";
}

std::string Zsh() {
  std::string specs = "local -a quorvex_options=(\n";
  for (const CommandOption& o : kCommandOptions) {
    const std::string shortest = std::string("-") + o.letter;
    const std::string exclusion =
        o.ends_the_call ? "(- *)" : "(" + shortest + " " + LongForm(o) + ")";
    const std::string forms = o.value != nullptr ? "{" + shortest + "+," + LongForm(o) + "=}"
                                                 : "{" + shortest + "," + LongForm(o) + "}";
    specs += "  '" + exclusion + "'" + forms + "'[" + o.summary + "]" +
             (o.value != nullptr ? ":folder:_files -/" : "") + "'\n";
  }
  return specs + ")\n";
}

std::string Fish() {
  std::string lines;
  for (const CommandOption& o : kCommandOptions) {
    std::string summary = o.summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    lines += std::string("complete -c quorvex -s ") + o.letter + " -l " + o.name;
    if (o.value != nullptr) lines += " -x -a '(__fish_complete_directories (commandline -ct))'";
    lines += " -d '" + summary + "'\n";
  }
  return lines;
}

// The texts go between single quotes, and zsh's into [...]: none may hold
// what would end them.
bool TextsAreSafe() {
  for (const CommandOption& o : kCommandOptions) {
    if (std::strpbrk(o.summary, "'[]\\") != nullptr || o.summary[0] == 0) {
      std::fprintf(stderr, "quorvex-completions: --%s: its summary has ', [, ] or \\\n", o.name);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: quorvex-completions bash|zsh|fish IN OUT\n", stderr);
    return 1;
  }
  const std::string shell = argv[1];
  if (!TextsAreSafe()) return 1;
  std::string options;
  if (shell == "bash") {
    options = Bash();
  } else if (shell == "zsh") {
    options = Zsh();
  } else if (shell == "fish") {
    options = Fish();
  } else {
    std::fprintf(stderr, "quorvex-completions: no completion for the shell '%s'\n", argv[1]);
    return 1;
  }
  std::ifstream in(argv[2]);
  std::stringstream text;
  text << in.rdbuf();
  std::string completion = text.str();
  const std::size_t marker = completion.find(std::string(kMarker) + "\n");
  if (!in || marker == std::string::npos) {
    std::fprintf(stderr, "quorvex-completions: %s: no line '%s' to put the options at\n", argv[2],
                 kMarker);
    return 1;
  }
  completion.replace(marker, std::strlen(kMarker) + 1, options);
  std::ofstream out(argv[3], std::ios::binary);
  out << completion;
  out.close();
  if (!out) {
    std::fprintf(stderr, "quorvex-completions: %s: cannot be written\n", argv[3]);
    return 1;
  }
  return 0;
}
