// The Linux command line: each argument one map, several maps in one call,
// the exit status, the options and paths as long as the system takes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/case_name.h"
#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"
#include "tools/run_process.h"

namespace {

using map_builder::BuildLightMapChunk;
using map_builder::BuildMap;
using map_builder::ChunkFields;

// A map name of 249 bytes: its image's name, 259 bytes, is longer than a
// file name may be.
const std::string kLongName = std::string(245, 'm') + ".Gbx";
// The same with a newline in it, and that name quoted as the tool prints it.
const std::string kLongNewlineName = "n\n" + std::string(243, 'm') + ".Gbx";
const std::string kLongNewlineBase = "'@n'$'\\n''" + std::string(243, 'm');

constexpr char kHelpStart[] =
    "Usage: quorvex [OPTION]... [--] MAP...\n"
    "  or:  quorvex --help | --version\n";
constexpr char kVersionStart[] = "quorvex " QUORVEX_VERSION
                                 "\n"
                                 "Copyright (C) 2026 The Quorvex developers\n";

// Where standard output goes: a file read back for the row's checks, a
// device that is always full, nowhere (the descriptor closed), or a pipe
// whose reader has closed its end before the run.
enum class Output { kRead, kFull, kClosed, kReaderGone };

// In every text: "@" is the test's folder with a '/' after it, and <300>,
// <1000> and <4090> are the bases of three maps in deep folders whose
// absolute paths, <300>.Map.Gbx and so on, have 300, 1,000 and 4,090
// characters (the last one's image names pass PATH_MAX); <4100> is a folder
// whose path has 4,092 characters, <4100>.Map.Gbx 4,100. <dots> is "./"
// 2,100 times: a path that starts with it is longer than PATH_MAX.
// The folder holds the maps Track.Map.Gbx, New.Map.Gbx (a chunk of version
// 9), --help and -x.Map.Gbx (each one image), Bad.Map.Gbx (its data section
// cut short) and the map named kLongName; Two.Map.Gbx (a JPEG of 7 bytes and
// a WebP of 13) beside an earlier Two.LightMap1.jpg; Old.Map.Gbx.d/Track.Map.Gbx
// (one JPEG unlike Track.Map.Gbx's), Empty.Map.Gbx (no image in its chunk),
// NoChunk.Map.Gbx (no lightmap chunk), Hard.Map.Gbx (a hard link to
// Track.Map.Gbx),
// Track.Gbx (another map of Track's base name), A.Gbx.B.Gbx, Copy.Map.Gbx
// beside the map Copy.LightMap1.jpg and Link.Map.Gbx (a symlink to it), the maps
// c<newline>d.Map.Gbx and kLongNewlineName (each one image), the
// empty folder out and outlink (a symlink to it).
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> lines;  // standard error
  int exit_code;
  std::vector<std::string> images;  // every file the call writes
  const char* out = "";             // standard output begins with this
  const char* out_holds = "";       // and holds this
  Output output = Output::kRead;
  bool out_is_all = false;  // standard output is `out` and nothing more
  // Images whose bytes are checked: (image, the map whose first image it is).
  std::vector<std::pair<std::string, std::string>> image_of = {};
};

const CommandLineCase kCommandLineCases[] = {
    {"OneMap", {"@Track.Map.Gbx"}, {}, 0, {"@Track.LightMap1.jpg"}},
    // Each map its own run: a failure does not stop the next, and the
    // lines come in the order of the maps.
    {"ThreeMapsMiddleOneDamaged",
     {"@Track.Map.Gbx", "@Bad.Map.Gbx", "@New.Map.Gbx"},
     {"quorvex: @Bad.Map.Gbx: Error while reading source file.",
      "quorvex: @New.Map.Gbx: warning: Unsupported lightmap chunk version."},
     1,
     {"@Track.LightMap1.jpg", "@New.LightMap1.jpg"}},
    // The warning alone: the map was extracted.
    {"VersionWarningAlone",
     {"@New.Map.Gbx"},
     {"quorvex: @New.Map.Gbx: warning: Unsupported lightmap chunk version."},
     0,
     {"@New.LightMap1.jpg"}},
    {"Help", {"--help"}, {}, 0, {}, kHelpStart, "  2  the command line was wrong\n"},
    // An option anywhere before "--" counts, and no map is done.
    {"HelpAfterAMap", {"@Track.Map.Gbx", "--help"}, {}, 0, {}, kHelpStart},
    {"Version", {"--version"}, {}, 0, {}, kVersionStart, "GPL-2.0-or-later"},
    {"DashDashBeforeAMapNamedHelp", {"--", "--help"}, {}, 0, {"@--help.LightMap1.jpg"}},
    {"UnknownOption",
     {"@Track.Map.Gbx", "-x"},
     {"quorvex: unknown option '-x'", "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"NoArgument",
     {},
     {"Usage: quorvex [OPTION]... [--] MAP...", "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"DashDashAlone",
     {"--"},
     {"Usage: quorvex [OPTION]... [--] MAP...", "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"AbsolutePathOf300", {"<300>.Map.Gbx"}, {}, 0, {"<300>.LightMap1.jpg"}},
    {"AbsolutePathOf1000", {"<1000>.Map.Gbx"}, {}, 0, {"<1000>.LightMap1.jpg"}},
    {"DashNameGivenAsDotSlash", {"./-x.Map.Gbx"}, {}, 0, {"@-x.LightMap1.jpg"}},
    // Linux: the images are never half-written, nor written over a map, and
    // every message says why where the system told.
    {"FlagZeroIsTheFailure",
     {"@Flag0.Map.Gbx"},
     {"quorvex: @Flag0.Map.Gbx: Unsupported lightmap chunk version."},
     1,
     {}},
    {"NewlineInTheMapsName",
     {"@a\nb.Map.Gbx"},
     {"quorvex: '@a'$'\\n''b.Map.Gbx': Source file not found."},
     1,
     {}},
    {"EscapeInTheMapsName",
     {"@a\x1b[2Jb.Map.Gbx"},
     {"quorvex: '@a'$'\\033''[2Jb.Map.Gbx': Source file not found."},
     1,
     {}},
    {"InvalidBytesAtTheEnd", {"@a\xff"}, {"quorvex: '@a'$'\\377': Source file not found."}, 1, {}},
    {"CutInTheFileNameOnly",
     {"@Old.Map.Gbx.d/Track.Map.Gbx"},
     {},
     0,
     {"@Old.Map.Gbx.d/Track.LightMap1.jpg"}},
    {"SameMapTwice", {"@Track.Map.Gbx", "./Track.Map.Gbx"}, {}, 0, {"@Track.LightMap1.jpg"}},
    // Done once, and -v says so.
    {"SameMapTwiceVerbose",
     {"-v", "@Track.Map.Gbx", "./Track.Map.Gbx"},
     {},
     0,
     {"@Track.LightMap1.jpg"},
     "@Track.Map.Gbx -> @Track.LightMap1.jpg (7 bytes)\n"
     "./Track.Map.Gbx -> skipped: the same map and images as @Track.Map.Gbx\n",
     "",
     Output::kRead,
     true},
    // A hard link under another base name is a map of its own: its images
    // have other names.
    {"HardLinkUnderAnotherName",
     {"@Track.Map.Gbx", "@Hard.Map.Gbx"},
     {},
     0,
     {"@Track.LightMap1.jpg", "@Hard.LightMap1.jpg"}},
    // Two maps of one file name in two folders: each one's images beside it.
    {"OneFileNameInTwoFolders",
     {"@Track.Map.Gbx", "@Old.Map.Gbx.d/Track.Map.Gbx"},
     {},
     0,
     {"@Track.LightMap1.jpg", "@Old.Map.Gbx.d/Track.LightMap1.jpg"},
     "",
     "",
     Output::kRead,
     false,
     {{"@Track.LightMap1.jpg", "@Track.Map.Gbx"},
      {"@Old.Map.Gbx.d/Track.LightMap1.jpg", "@Old.Map.Gbx.d/Track.Map.Gbx"}}},
    // Maps without lightmaps are told, and are no failure: status 3 once
    // every other map was extracted, 1 as soon as one failed otherwise; -q
    // drops their lines alone.
    {"SomeMapsWithoutLightMaps",
     {"@Empty.Map.Gbx", "@Track.Map.Gbx", "@NoChunk.Map.Gbx"},
     {"quorvex: @Empty.Map.Gbx: No lightmaps found.",
      "quorvex: @NoChunk.Map.Gbx: Lightmap chunk not found."},
     3,
     {"@Track.LightMap1.jpg"}},
    {"OnlyMapsWithoutLightMaps",
     {"@NoChunk.Map.Gbx", "./Empty.Map.Gbx", "@Empty.Map.Gbx"},
     {"quorvex: @NoChunk.Map.Gbx: Lightmap chunk not found.",
      "quorvex: ./Empty.Map.Gbx: No lightmaps found."},
     3,
     {}},
    {"WithoutLightMapsAndDamaged",
     {"@Empty.Map.Gbx", "@Bad.Map.Gbx", "@NoChunk.Map.Gbx"},
     {"quorvex: @Empty.Map.Gbx: No lightmaps found.",
      "quorvex: @Bad.Map.Gbx: Error while reading source file.",
      "quorvex: @NoChunk.Map.Gbx: Lightmap chunk not found."},
     1,
     {}},
    {"QuietWithoutLightMaps",
     {"-q", "@Empty.Map.Gbx", "@Track.Map.Gbx", "@NoChunk.Map.Gbx"},
     {},
     3,
     {"@Track.LightMap1.jpg"}},
    {"QuietStillTellsFailures",
     {"--quiet", "@Empty.Map.Gbx", "@Bad.Map.Gbx", "@New.Map.Gbx"},
     {"quorvex: @Bad.Map.Gbx: Error while reading source file.",
      "quorvex: @New.Map.Gbx: warning: Unsupported lightmap chunk version."},
     1,
     {"@New.LightMap1.jpg"}},
    {"QuietAllExtracted", {"-q", "@Track.Map.Gbx"}, {}, 0, {"@Track.LightMap1.jpg"}},
    {"QuietList",
     {"-lq", "@Empty.Map.Gbx", "@Track.Map.Gbx"},
     {},
     3,
     {},
     "@Track.Map.Gbx\t1\tjpg\t7\t@Track.LightMap1.jpg\n",
     "",
     Output::kRead,
     true},
    // The first map's only image is written; the second map's image name is
    // the first map, which stays.
    {"MapAtAnotherMapsImageName",
     {"@Copy.LightMap1.jpg", "@Copy.Map.Gbx"},
     {"quorvex: @Copy.Map.Gbx: Could not create destination file. "
      "(@Copy.LightMap1.jpg: is the map @Copy.LightMap1.jpg of this call)"},
     1,
     {"@Copy.LightMap1.jpg.LightMap1.jpg"}},
    // The system refuses the image's name as too long.
    // The same through a symlink to that map: the link's target is not
    // replaced either.
    {"SymlinkedMapAtAnotherMapsImageName",
     {"@Link.Map.Gbx", "@Copy.Map.Gbx"},
     {"quorvex: @Copy.Map.Gbx: Could not create destination file. "
      "(@Copy.LightMap1.jpg: is the map @Link.Map.Gbx of this call)"},
     1,
     {"@Link.LightMap1.jpg"}},
    // Two maps whose images share a base name beside them: the second writes
    // nothing, and the first one's set stays its own.
    {"TwoMapsOfOneBaseName",
     {"@Track.Map.Gbx", "@Track.Gbx"},
     {"quorvex: @Track.Gbx: Could not create destination file. "
      "(@Track.LightMap1.jpg: images of @Track.Map.Gbx in this call)"},
     1,
     {"@Track.LightMap1.jpg"},
     "",
     "",
     Output::kRead,
     false,
     {{"@Track.LightMap1.jpg", "@Track.Map.Gbx"}}},
    // No ".Map.Gbx": the cut is at the first ".Gbx".
    {"GbxTwiceCutAtTheFirst", {"@A.Gbx.B.Gbx"}, {}, 0, {"@A.LightMap1.jpg"}},
    // What is no file to read says so.
    {"FolderAsTheMap",
     {"."},
     {"quorvex: .: Could not open source file. (.: Is a directory)"},
     1,
     {}},
    {"DeviceAsTheMap",
     {"/dev/null"},
     {"quorvex: /dev/null: Could not open source file. (/dev/null: not a regular file)"},
     1,
     {}},
    // Near PATH_MAX every refusal says why: an image name that would pass
    // it, an existing map named by a path past it, and a base name that -d
    // would have to cut.
    {"ImageNamePastPathMax",
     {"<4090>.Map.Gbx"},
     {"quorvex: <4090>.Map.Gbx: Could not create destination file. "
      "(<4090>.LightMap1.jpg: File name too long)"},
     1,
     {}},
    {"ExistingMapPastPathMax",
     {"@<dots>Track.Map.Gbx"},
     {"quorvex: @<dots>Track.Map.Gbx: Source file not found. "
      "(@<dots>Track.Map.Gbx: File name too long)"},
     1,
     {}},
    {"OutputDirCutsTheBaseName",
     {"-d", "<4100>", "@Track.Map.Gbx"},
     {"quorvex: @Track.Map.Gbx: Could not create destination file. "
      "(<4100>/Track.LightMap1.jpg: File name too long)"},
     1,
     {}},
    // A name that is blank, or has a blank at an end, is quoted.
    {"BlankName", {" "}, {"quorvex: ' ': Source file not found."}, 1, {}},
    {"BlankAtTheEnd",
     {"@Track.Map.Gbx "},
     {"quorvex: '@Track.Map.Gbx ': Source file not found."},
     1,
     {}},
    {"ImageNameTooLongForTheSystem",
     {"@" + kLongName},
     {"quorvex: @" + kLongName + ": Could not create destination file. (@" +
      kLongName.substr(0, kLongName.size() - 4) + ".LightMap1.jpg: File name too long)"},
     1,
     {}},
    // Linux: another folder (-d), a listing (-l), existing images left (-n),
    // the images told (-v), and getopt_long's forms of them.
    {"OutputDir",
     {"-d", "@out", "@Track.Map.Gbx"},
     {},
     0,
     {"@out/Track.LightMap1.jpg"},
     "",
     "",
     Output::kRead,
     false,
     {{"@out/Track.LightMap1.jpg", "@Track.Map.Gbx"}}},
    {"OutputDirMissing",
     {"-d", "@nowhere", "@Track.Map.Gbx"},
     {"quorvex: -d @nowhere: No such file or directory",
      "Try 'quorvex --help' for more information."},
     2,
     {}},
    // An empty name is said as the shell would give it.
    {"OutputDirEmpty",
     {"--output-dir=", "@Track.Map.Gbx"},
     {"quorvex: -d '': No such file or directory", "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"OutputDirWithBlank",
     {"-d", "@no where", "@Track.Map.Gbx"},
     {"quorvex: -d '@no where': No such file or directory",
      "Try 'quorvex --help' for more information."},
     2,
     {}},
    // One '/' between the folder and the image's name, whatever the folder
    // ends with.
    {"OutputDirWithSlashes",
     {"-l", "-d", "@out//", "@Track.Map.Gbx"},
     {},
     0,
     {},
     "@Track.Map.Gbx\t1\tjpg\t7\t@out/Track.LightMap1.jpg\n",
     "",
     Output::kRead,
     true},
    {"OutputDirRoot",
     {"-l", "-d", "/", "@Track.Map.Gbx"},
     {},
     0,
     {},
     "@Track.Map.Gbx\t1\tjpg\t7\t/Track.LightMap1.jpg\n",
     "",
     Output::kRead,
     true},
    {"OutputDirIsAFile",
     {"-d", "@Track.Map.Gbx", "@New.Map.Gbx"},
     {"quorvex: -d @Track.Map.Gbx: Not a directory", "Try 'quorvex --help' for more information."},
     2,
     {}},
    // Two maps of one name from two folders: the second stops at its first
    // image, and the first map's image stays.
    {"OutputDirTwoMapsCollide",
     {"-d", "@out", "@Track.Map.Gbx", "@Old.Map.Gbx.d/Track.Map.Gbx"},
     {"quorvex: @Old.Map.Gbx.d/Track.Map.Gbx: Could not create destination file. "
      "(@out/Track.LightMap1.jpg: images of @Track.Map.Gbx in this call)"},
     1,
     {"@out/Track.LightMap1.jpg"},
     "",
     "",
     Output::kRead,
     false,
     {{"@out/Track.LightMap1.jpg", "@Track.Map.Gbx"}}},
    // The same with -n: the name the first map wrote is not "kept" for the
    // second.
    {"NoClobberOutputDirTwoMapsCollide",
     {"-nv", "-d", "@out", "@Track.Map.Gbx", "@Old.Map.Gbx.d/Track.Map.Gbx"},
     {"quorvex: @Old.Map.Gbx.d/Track.Map.Gbx: Could not create destination file. "
      "(@out/Track.LightMap1.jpg: images of @Track.Map.Gbx in this call)"},
     1,
     {"@out/Track.LightMap1.jpg"},
     "@Track.Map.Gbx -> @out/Track.LightMap1.jpg (7 bytes)\n",
     "",
     Output::kRead,
     true,
     {{"@out/Track.LightMap1.jpg", "@Track.Map.Gbx"}}},
    // One map given twice, by two names, is done once.
    {"OutputDirSameMapTwice",
     {"-d", "@out", "@Track.Map.Gbx", "./Track.Map.Gbx"},
     {},
     0,
     {"@out/Track.LightMap1.jpg"}},
    {"OutputDirThroughASymlink",
     {"-d", "@outlink", "@Track.Map.Gbx"},
     {},
     0,
     {"@out/Track.LightMap1.jpg"}},
    {"OutputDirJoined",
     {"--output-dir=@out", "@Old.Map.Gbx.d/Track.Map.Gbx"},
     {},
     0,
     {"@out/Track.LightMap1.jpg"},
     "",
     "",
     Output::kRead,
     false,
     {{"@out/Track.LightMap1.jpg", "@Old.Map.Gbx.d/Track.Map.Gbx"}}},
    {"OutputDirApart",
     {"--output-dir", "@out", "@Track.Map.Gbx"},
     {},
     0,
     {"@out/Track.LightMap1.jpg"}},
    {"OutputDirPrefix", {"--out", "@out", "@Track.Map.Gbx"}, {}, 0, {"@out/Track.LightMap1.jpg"}},
    {"ListOneMap",
     {"-l", "@Track.Map.Gbx"},
     {},
     0,
     {},
     "@Track.Map.Gbx\t1\tjpg\t7\t@Track.LightMap1.jpg\n",
     "",
     Output::kRead,
     true},
    {"ListSeveralMaps",
     {"--list", "@Two.Map.Gbx", "@New.Map.Gbx"},
     {"quorvex: @New.Map.Gbx: warning: Unsupported lightmap chunk version."},
     0,
     {},
     "@Two.Map.Gbx\t1\tjpg\t7\t@Two.LightMap1.jpg\n"
     "@Two.Map.Gbx\t2\twebp\t13\t@Two.LightMap2.webp\n"
     "@New.Map.Gbx\t1\tjpg\t7\t@New.LightMap1.jpg\n",
     "",
     Output::kRead,
     true},
    {"ListDamagedMap",
     {"-l", "@Bad.Map.Gbx"},
     {"quorvex: @Bad.Map.Gbx: Error while reading source file."},
     1,
     {}},
    {"ListMapWithoutImages",
     {"-l", "@Empty.Map.Gbx"},
     {"quorvex: @Empty.Map.Gbx: No lightmaps found."},
     3,
     {}},
    // A field of -l is one name whatever it holds: a newline in a name keeps
    // the listing one line per image.
    {"ListNewlineInTheMapsName",
     {"-l", "@c\nd.Map.Gbx"},
     {},
     0,
     {},
     "'@c'$'\\n''d.Map.Gbx'\t1\tjpg\t7\t'@c'$'\\n''d.LightMap1.jpg'\n",
     "",
     Output::kRead,
     true},
    {"VerboseNewlineInTheMapsName",
     {"-v", "@c\nd.Map.Gbx"},
     {},
     0,
     {"@c\nd.LightMap1.jpg"},
     "'@c'$'\\n''d.Map.Gbx' -> '@c'$'\\n''d.LightMap1.jpg' (7 bytes)\n",
     "",
     Output::kRead,
     true},
    // So is the file named in a message's reason.
    {"ReasonNamesAFileWithANewline",
     {"@" + kLongNewlineName},
     {"quorvex: '@n'$'\\n''" + kLongNewlineName.substr(2) +
      "': Could not create destination file. (" + kLongNewlineBase +
      ".LightMap1.jpg': File name too long)"},
     1,
     {}},
    {"ListIntoOutputDir",
     {"-ld", "@out", "@Old.Map.Gbx.d/Track.Map.Gbx"},
     {},
     0,
     {},
     "@Old.Map.Gbx.d/Track.Map.Gbx\t1\tjpg\t7\t@out/Track.LightMap1.jpg\n",
     "",
     Output::kRead,
     true},
    {"NoClobberKeepsTheEarlierImage", {"-n", "@Two.Map.Gbx"}, {}, 0, {"@Two.LightMap2.webp"}},
    // Two's first image is kept and told; the run stops there, before its
    // second image and before the next map.
    {"NoClobberVerboseReaderGone",
     {"-nv", "@Two.Map.Gbx", "@New.Map.Gbx"},
     {},
     1,
     {},
     "",
     "",
     Output::kReaderGone},
    {"NoClobberVerboseBundled",
     {"-nv", "@Two.Map.Gbx"},
     {},
     0,
     {"@Two.LightMap2.webp"},
     "@Two.Map.Gbx -> @Two.LightMap1.jpg (kept)\n"
     "@Two.Map.Gbx -> @Two.LightMap2.webp (13 bytes)\n",
     "",
     Output::kRead,
     true,
     {{"@Two.LightMap2.webp", "@Two.Map.Gbx"}}},
    {"Verbose",
     {"--verbose", "@Track.Map.Gbx"},
     {},
     0,
     {"@Track.LightMap1.jpg"},
     "@Track.Map.Gbx -> @Track.LightMap1.jpg (7 bytes)\n",
     "",
     Output::kRead,
     true},
    {"ShortHelp", {"-h"}, {}, 0, {}, kHelpStart},
    {"ShortVersion", {"-V"}, {}, 0, {}, kVersionStart},
    {"UnknownLongOption",
     {"--frobnicate", "@Track.Map.Gbx"},
     {"quorvex: unknown option '--frobnicate'", "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"AmbiguousPrefix",
     {"--ver"},
     {"quorvex: option '--ver' is ambiguous: --verbose --version",
      "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"ValueForAnOptionWithout",
     {"--list=yes", "@Track.Map.Gbx"},
     {"quorvex: option '--list' takes no value", "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"UnknownOptionThatIsAMapName",
     {"@Track.Map.Gbx", "-x.Map.Gbx"},
     {"quorvex: unknown option '-x'; as a map, give ./-x.Map.Gbx or -- -x.Map.Gbx",
      "Try 'quorvex --help' for more information."},
     2,
     {}},
    // The names it offers are ready for the shell.
    {"UnknownOptionInAMapNameWithABlank",
     {"-x y.Gbx"},
     {"quorvex: unknown option '-x'; as a map, give './-x y.Gbx' or -- '-x y.Gbx'",
      "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"MissingValue",
     {"@Track.Map.Gbx", "-d"},
     {"quorvex: option '-d' needs a value", "Try 'quorvex --help' for more information."},
     2,
     {}},
    {"MissingValueOfAPrefix",
     {"@Track.Map.Gbx", "--out"},
     {"quorvex: option '--output-dir' needs a value", "Try 'quorvex --help' for more information."},
     2,
     {}},
    // After "--" every argument is a map, another "--" too.
    {"DashDashTwice", {"--", "--"}, {"quorvex: --: Source file not found."}, 1, {}},
    // Text that cannot be written is a failure, not lost in silence, and it
    // ends the call there: no later map is read (Bad.Map.Gbx would say so).
    {"HelpToAFullDevice",
     {"--help"},
     {"quorvex: write error: No space left on device"},
     1,
     {},
     "",
     "",
     Output::kFull},
    {"VersionWithOutputClosed",
     {"--version"},
     {"quorvex: write error: Bad file descriptor"},
     1,
     {},
     "",
     "",
     Output::kClosed},
    {"ListToAFullDevice",
     {"-l", "@Track.Map.Gbx", "@Bad.Map.Gbx"},
     {"quorvex: write error: No space left on device"},
     1,
     {},
     "",
     "",
     Output::kFull},
    {"VerboseWithOutputClosed",
     {"-v", "@Track.Map.Gbx", "@Bad.Map.Gbx"},
     {"quorvex: write error: Bad file descriptor"},
     1,
     {"@Track.LightMap1.jpg"},
     "",
     "",
     Output::kClosed},
    // The reader of a pipe has gone (as with `| head -1`): quietly status 1.
    {"ListReaderGone",
     {"-l", "@Track.Map.Gbx", "@Bad.Map.Gbx"},
     {},
     1,
     {},
     "",
     "",
     Output::kReaderGone},
    {"HelpReaderGone", {"--help"}, {}, 1, {}, "", "", Output::kReaderGone},
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
  *out << c.name;
}

// Makes folders under `dir` so that the returned base + ".Map.Gbx" is an
// absolute path of exactly `length` characters. No name is longer than 200.
std::string LongBase(const TempDir& dir, std::size_t length) {
  std::string base = dir / "deep" + std::to_string(length);
  EXPECT_EQ(mkdir(base.c_str(), 0755), 0);
  const std::size_t end = length - std::string(".Map.Gbx").size();
  EXPECT_LT(base.size() + 2, end) << "the test folder's path is too long";
  while (end - base.size() > 201) {
    base += "/" + std::string(100, 'd');
    EXPECT_EQ(mkdir(base.c_str(), 0755), 0);
  }
  return base + "/" + std::string(end - base.size() - 1, 'm');
}

// Every regular file under `folder`, by its full path, sorted.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, LinesStatusAndFiles) {
  if (UnderWine()) GTEST_SKIP() << "the Linux command line";
  const CommandLineCase& c = GetParam();
  TempDir dir;
  const std::string base300 = LongBase(dir, 300);
  const std::string base1000 = LongBase(dir, 1000);
  const std::string base4090 = LongBase(dir, 4090);
  const std::string folder4100 = LongBase(dir, 4100);
  ASSERT_EQ((base300 + ".Map.Gbx").size(), 300u);
  ASSERT_EQ((base1000 + ".Map.Gbx").size(), 1000u);
  ASSERT_EQ((base4090 + ".Map.Gbx").size(), 4090u);
  ASSERT_EQ(mkdir(folder4100.c_str(), 0755), 0);
  std::string dots;
  for (int i = 0; i < 2100; ++i) dots += "./";
  const auto expand = [&](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<300>", base300},
                                   std::pair<std::string, std::string>{"<1000>", base1000},
                                   std::pair<std::string, std::string>{"<4090>", base4090},
                                   std::pair<std::string, std::string>{"<4100>", folder4100},
                                   std::pair<std::string, std::string>{"<dots>", dots},
                                   std::pair<std::string, std::string>{"@", dir.path() + "/"}}) {
      for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    }
    return text;
  };

  ChunkFields flag0;
  flag0.flag = 0;
  Bytes flag0_body = map_builder::Filler(40);
  map_builder::AppendBytes(&flag0_body, BuildLightMapChunk({JpegImage(), {}, {}}, flag0));
  Bytes copy_body = map_builder::Filler(77);
  map_builder::AppendBytes(&copy_body, BuildLightMapChunk({JpegImage(2), {}, {}}));
  Bytes other_track_body = map_builder::Filler(51);
  map_builder::AppendBytes(&other_track_body, BuildLightMapChunk({JpegImage(3), {}, {}}));
  ChunkFields two_images;
  two_images.version = 3;
  Bytes two_body = map_builder::Filler(40);
  map_builder::AppendBytes(&two_body, BuildLightMapChunk({JpegImage(), WebpImage()}, two_images));
  Bytes empty_body = map_builder::Filler(40);
  map_builder::AppendBytes(&empty_body, BuildLightMapChunk({{}, {}, {}}));
  Bytes bad = BuildMap(OneImageBody());
  bad.pop_back();
  const std::vector<std::pair<std::string, Bytes>> maps = {
      {"@Track.Map.Gbx", BuildMap(OneImageBody())},
      {"@New.Map.Gbx", BuildMap(Version9Body())},
      {"@--help", BuildMap(OneImageBody())},
      {"@-x.Map.Gbx", BuildMap(OneImageBody())},
      {"@Bad.Map.Gbx", bad},
      {"@" + kLongName, BuildMap(OneImageBody())},
      {"<300>.Map.Gbx", BuildMap(OneImageBody())},
      {"<1000>.Map.Gbx", BuildMap(OneImageBody())},
      {"<4090>.Map.Gbx", BuildMap(OneImageBody())},
      {"@Flag0.Map.Gbx", BuildMap(flag0_body)},
      {"@Old.Map.Gbx.d/Track.Map.Gbx", BuildMap(other_track_body)},
      {"@Copy.Map.Gbx", BuildMap(OneImageBody())},
      {"@Copy.LightMap1.jpg", BuildMap(copy_body)},
      {"@Two.Map.Gbx", BuildMap(two_body)},
      {"@Two.LightMap1.jpg", map_builder::BytesOf("an earlier image")},
      {"@Empty.Map.Gbx", BuildMap(empty_body)},
      {"@NoChunk.Map.Gbx", BuildMap(map_builder::Filler(64))},
      {"@c\nd.Map.Gbx", BuildMap(OneImageBody())},
      {"@" + kLongNewlineName, BuildMap(OneImageBody())},
      {"@Track.Gbx", BuildMap(copy_body)},
      {"@A.Gbx.B.Gbx", BuildMap(OneImageBody())},
  };
  // Each map's first image, for the rows that check an image's bytes.
  const std::vector<std::pair<std::string, Bytes>> first_images = {
      {"@Track.Map.Gbx", JpegImage()},
      {"@Old.Map.Gbx.d/Track.Map.Gbx", JpegImage(3)},
      {"@Two.Map.Gbx", WebpImage()},  // the one that is written: its second
  };
  ASSERT_EQ(mkdir(expand("@Old.Map.Gbx.d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(expand("@out").c_str(), 0755), 0);
  for (const auto& [name, bytes] : maps) ASSERT_TRUE(map_builder::WriteFile(expand(name), bytes));
  ASSERT_EQ(symlink("Copy.LightMap1.jpg", expand("@Link.Map.Gbx").c_str()), 0);
  ASSERT_EQ(symlink("out", expand("@outlink").c_str()), 0);
  ASSERT_EQ(link(expand("@Track.Map.Gbx").c_str(), expand("@Hard.Map.Gbx").c_str()), 0);
  const std::vector<std::string> before = FilesUnder(dir.path());

  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(expand(argument));
  RunOptions options;
  options.working_directory = dir.path();
  if (c.output == Output::kFull) options.stdout_path = "/dev/full";
  options.stdout_closed = c.output == Output::kClosed;
  options.stdout_reader_gone = c.output == Output::kReaderGone;
  const RunResult result = RunTool(arguments, options);

  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, c.exit_code);
  std::string lines;
  for (const std::string& line : c.lines) lines += expand(line) + "\n";
  EXPECT_EQ(result.err, lines);
  // Every line the tool writes of its own fits 80 columns; the test's
  // folder, in most names here, is not its own.
  std::istringstream written(result.out + result.err);
  for (std::string line; std::getline(written, line);) {
    if (line.find(dir.path()) == std::string::npos) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  const std::string out = expand(c.out);
  EXPECT_EQ(result.out.substr(0, out.size()), out) << result.out;
  EXPECT_NE(result.out.find(c.out_holds), std::string::npos) << result.out;
  if (out.empty() || c.out_is_all) {
    EXPECT_EQ(result.out, out);
  }
  for (const auto& [image, map] : c.image_of) {
    Bytes stored;
    EXPECT_TRUE(ReadFile(expand(image), &stored)) << image;
    for (const auto& [name, first] : first_images) {
      if (name == map) {
        EXPECT_TRUE(stored == first) << image << " is not " << map << "'s image";
      }
    }
  }

  for (const auto& [name, bytes] : maps) {
    Bytes after;
    EXPECT_TRUE(ReadFile(expand(name), &after) && after == bytes) << name << " was changed";
  }
  std::vector<std::string> expected = before;
  for (const std::string& image : c.images) expected.push_back(expand(image));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesUnder(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Linux, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         CaseName());

// A name in -l's fields is printed as it is only when the shell takes it as
// itself; any other is quoted, so that each field reads back to its one
// name, and two names never print alike.
struct FieldCase {
  const char* name;
  std::string map;      // its file name; its image's is cut at .Map.Gbx, then .LightMap1.jpg
  std::string printed;  // the MAP field
};

const FieldCase kFieldCases[] = {
    {"Marks", "x-y_z+1,2:3@h%5=6.Map.Gbx", "x-y_z+1,2:3@h%5=6.Map.Gbx"},
    {"Utf8Letters", "Pist\xC3\xA9T\xC5\x8Dky\xC5\x8D.Map.Gbx",
     "Pist\xC3\xA9T\xC5\x8Dky\xC5\x8D.Map.Gbx"},
    {"Utf8Mark", "Pist\xC3\xA9\xE2\x86\x92.Map.Gbx", "'Pist\xC3\xA9\xE2\x86\x92.Map.Gbx'"},
    {"Blank", "My Track.Map.Gbx", "'My Track.Map.Gbx'"},
    {"Tab", "a\tb.Map.Gbx", R"('a'$'\t''b.Map.Gbx')"},
    // The name that a tab's quoted form spells, literally.
    {"QuotedFormItself", R"('a'$'\t''b.Map.Gbx')", R"(''\''a'\''$'\''\t'\'''\''b.Map.Gbx'\''')"},
    {"Quote", "It's.Map.Gbx", R"('It'\''s.Map.Gbx')"},
    {"ShellMarks", R"($HOME*?[a]!`x`;&|<>(){}~#\.Map.Gbx)",
     R"('$HOME*?[a]!`x`;&|<>(){}~#\.Map.Gbx')"},
    {"InvalidByte", "a\xFF.Map.Gbx", R"('a'$'\377''.Map.Gbx')"},
};

void PrintTo(const FieldCase& c, std::ostream* out) {
  *out << c.name;
}

// What bash makes of `field` as a command's words: their count, then each
// word after a zero byte.
std::string ShellWords(const std::string& field) {
  TempDir dir;
  ProcessSetup setup;
  setup.argv = {"bash", "-c", R"(eval "set -- $1"; printf %s $#; printf '\0%s' "$@")", "-", field};
  setup.input_path = "/dev/null";
  setup.output_path = dir / "words";
  setup.error_path = dir / "errors";
  setup.timeout_seconds = 10;
  const ProcessRun run = RunProcess(setup);
  if (!run.exited || run.status != 0) return "bash failed: " + ReadText(dir / "errors");
  return ReadText(dir / "words");
}

class ListFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ListFieldTest, FieldReadsBackToItsName) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  const FieldCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / c.map, BuildMap(OneImageBody())));
  RunOptions options;
  options.working_directory = dir.path();
  const RunResult result = RunTool({"-l", c.map}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string image = c.map.substr(0, c.map.find(".Map.Gbx")) + ".LightMap1.jpg";
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t tab; (tab = result.out.find('\t', at)) != std::string::npos; at = tab + 1) {
    fields.push_back(result.out.substr(at, tab - at));
  }
  ASSERT_EQ(fields.size(), 4u) << result.out;
  ASSERT_EQ(result.out.back(), '\n');
  const std::string file = result.out.substr(at, result.out.size() - at - 1);
  EXPECT_EQ(fields[0], c.printed);
  EXPECT_EQ(ShellWords(fields[0]), std::string("1") + '\0' + c.map);
  EXPECT_EQ(ShellWords(file), std::string("1") + '\0' + image);
}

INSTANTIATE_TEST_SUITE_P(Linux, ListFieldTest, ::testing::ValuesIn(kFieldCases), CaseName());

// A name in a message is quoted by the user's locale: the same UTF-8 name is
// printable in a UTF-8 locale and bytes to escape in the C locale.
struct LocaleCase {
  const char* name;
  const char* locale;
  const char* line;  // "@" is the test's folder with a '/' after it
};

const LocaleCase kLocaleCases[] = {
    {"Utf8Locale", "C.UTF-8", "quorvex: @Piste \xC3\xA9.Map.Gbx: Source file not found."},
    {"CLocale", "C", "quorvex: '@Piste '$'\\303\\251''.Map.Gbx': Source file not found."},
};

void PrintTo(const LocaleCase& c, std::ostream* out) {
  *out << c.name;
}

class LocaleQuoteTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleQuoteTest, NameIsQuotedByTheLocale) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  const LocaleCase& c = GetParam();
  TempDir dir;
  RunOptions options;
  options.locale = c.locale;
  const RunResult result = RunTool({dir / "Piste \xC3\xA9.Map.Gbx"}, options);
  std::string line = c.line;
  line.replace(line.find('@'), 1, dir.path() + "/");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, line + "\n");
}

INSTANTIATE_TEST_SUITE_P(Linux, LocaleQuoteTest, ::testing::ValuesIn(kLocaleCases), CaseName());

}  // namespace
