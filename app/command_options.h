// The options of the Linux command line, in one table: getopt_long's short
// and long options are made from it, so are --help's lines for them, and so
// are the shells' completions (app/completions.cpp, at build time). An option
// added here is parsed, shown and completed; only what it does is written
// beside its letter in app/main_posix.cpp.
#pragma once

#include <cstddef>
#include <iterator>

struct CommandOption {
  char letter;        // the short form: -l
  const char* name;   // the long form: --list
  const char* value;  // the name of its value in --help (always a folder), or null
  // --help's text, lines split by '\n', each at most 52 columns.
  const char* help;
  // The completions' description: a few words.
  const char* summary;
  // --help and --version: the call does only that, whatever else is given.
  bool ends_the_call;
};

inline constexpr CommandOption kCommandOptions[] = {
    {'d', "output-dir", "DIR",
     "put the images into the folder DIR, named from each\n"
     "map's own file name (DIR/Track.LightMap1.webp);\n"
     "an image of one map is never replaced by another's",
     "put the images into the folder DIR", false},
    {'l', "list", nullptr,
     "write nothing: one line per image on standard output,\n"
     "MAP, NUMBER, TYPE, SIZE and FILE, tab-separated",
     "write nothing: one line per image on standard output", false},
    {'n', "no-clobber", nullptr, "leave an image whose file exists already as it is",
     "leave an image whose file exists already as it is", false},
    {'q', "quiet", nullptr,
     "no line for a map without lightmaps (no lightmap\n"
     "chunk, or only empty images); failures still print",
     "no line for a map without lightmaps", false},
    {'v', "verbose", nullptr,
     "one line per image on standard output:\n"
     "MAP -> FILE (N bytes), or MAP -> FILE (kept) with -n",
     "one line per image on standard output", false},
    {'h', "help", nullptr, "print this help and exit", "print the help and exit", true},
    {'V', "version", nullptr, "print the version and exit", "print the version and exit", true},
};
inline constexpr std::size_t kCommandOptionCount = std::size(kCommandOptions);

// The shortest beginning of option `index`'s long name that getopt_long takes
// for it alone (the name whole where it begins another's): "o" for
// "output-dir".
constexpr std::size_t UnambiguousPrefixLength(std::size_t index) {
  const char* const name = kCommandOptions[index].name;
  std::size_t length = 1;
  for (std::size_t other = 0; other < kCommandOptionCount; ++other) {
    if (other == index) continue;
    const char* const rival = kCommandOptions[other].name;
    std::size_t common = 0;
    while (name[common] != 0 && name[common] == rival[common]) ++common;
    if (common + 1 > length) length = common + 1;
  }
  std::size_t whole = 0;
  while (name[whole] != 0) ++whole;
  return length < whole ? length : whole;
}
