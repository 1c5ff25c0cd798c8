// The run as a user starts it: the argument text, the map's path and the
// names the images get.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"

namespace {

using map_builder::BuildMap;

struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;  // "@" stands for the folder, with a '/' after it
  // Windows: the arguments joined with blanks are one command line.
  const char* windows_message;  // nullptr: My Track.LightMap1.jpg is written
  // Linux: each argument is one map. The lines on standard error ("@" as
  // above) and the exit code; 0 means My Track.LightMap1.jpg is written.
  std::vector<std::string> linux_lines;
  int linux_exit_code;
};

// The map is "My Track.Map.Gbx" in the test's folder.
const ArgumentCase kArgumentCases[] = {
    {"NoArgument",
     {},
     "Usage: Quorvex.exe <Map.Gbx>",
     {"Usage: quorvex [OPTION]... [--] MAP...", "Try 'quorvex --help' for more information."},
     2},
    {"EmptyArgument",
     {""},
     "Usage: Quorvex.exe <Map.Gbx>",
     {"quorvex: '': Source file not found."},
     1},
    // Two quotes pass the usage test, then unquote to nothing; on Linux no
    // quote is removed.
    {"TwoQuotes", {"\"\""}, "Source file not found.", {"quorvex: \"\": Source file not found."}, 1},
    {"QuotedPathWithBlank",
     {"\"@My Track.Map.Gbx\""},
     nullptr,
     {"quorvex: \"@My Track.Map.Gbx\": Source file not found."},
     1},
    // On Windows the arguments are joined with single blanks, as one command
    // line; on Linux each is a map of its own.
    {"SplitAtTheBlank",
     {"@My", "Track.Map.Gbx"},
     nullptr,
     {"quorvex: @My: Source file not found.", "quorvex: Track.Map.Gbx: Source file not found."},
     1},
    {"QuotedThenBlank",
     {"\"@My Track.Map.Gbx\" "},
     "Source file not found.",
     {"quorvex: '\"@My Track.Map.Gbx\" ': Source file not found."},
     1},
    {"OneQuoteOnly",
     {"\"@My Track.Map.Gbx"},
     "Source file not found.",
     {"quorvex: \"@My Track.Map.Gbx: Source file not found."},
     1},
    {"TwoPathsSideBySide",
     {"@My Track.Map.Gbx", "@My Track.Map.Gbx"},
     "Source file not found.",
     {},
     0},
    {"NothingThere",
     {"@Other.Map.Gbx"},
     "Source file not found.",
     {"quorvex: @Other.Map.Gbx: Source file not found."},
     1},
    // Something exists, but it is a folder.
    {"Folder",
     {"@"},
     "Could not open source file.",
     {"quorvex: @: Could not open source file. (@: Is a directory)"},
     1},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ArgumentCase& c, std::ostream* out) {
  *out << c.name;
}

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTest, GivesItsMessage) {
  if (InBrowserModule()) GTEST_SKIP() << "a page is handed files, not a command line";
  const ArgumentCase& c = GetParam();
  TempDir dir;
  const std::string map_path = dir / "My Track.Map.Gbx";
  ASSERT_TRUE(map_builder::WriteFile(map_path, BuildMap(OneImageBody())));
  const auto in_folder = [&dir](std::string text) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
      text.replace(at, 1, dir.path() + "/");
    }
    return text;
  };
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(in_folder(argument));
  const RunResult result = RunTool(arguments);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.out, "");
  bool extracted = false;
  if (UnderWine()) {
    EXPECT_EQ(result.exit_code, 0);
    extracted = c.windows_message == nullptr;
    EXPECT_EQ(result.err, extracted ? "" : MessageLines("", {c.windows_message}));
  } else {
    EXPECT_EQ(result.exit_code, c.linux_exit_code);
    extracted = c.linux_exit_code == 0;
    std::string lines;
    for (const std::string& line : c.linux_lines) lines += in_folder(line) + "\n";
    EXPECT_EQ(result.err, lines);
  }
  if (extracted) {
    EXPECT_TRUE(FileExists(dir / "My Track.LightMap1.jpg"));
  } else {
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"My Track.Map.Gbx"});
  }
}

INSTANTIATE_TEST_SUITE_P(Run, ArgumentTest, ::testing::ValuesIn(kArgumentCases), CaseName());

struct NameCase {
  const char* name;
  const char* map;                    // the map's path in the test's folder
  const char* image;                  // where its first image goes
  bool posix_only = false;            // a name Windows cannot spell
  const char* linux_image = nullptr;  // where it goes on Linux, if elsewhere
};

// The cut looks for ".Map.Gbx", then ".Gbx", letter case ignored, over the
// whole path, folder names included; on Linux in the map's own file name
// only.
const NameCase kNameCases[] = {
    {"MapGbx", "Track.Map.Gbx", "Track.LightMap1.jpg"},
    {"UpperCase", "Track.MAP.GBX", "Track.LightMap1.jpg"},
    {"GbxOnly", "Track.Gbx", "Track.LightMap1.jpg"},
    {"NeitherCut", "Track.bin", "Track.bin.LightMap1.jpg"},
    {"FirstMapGbxWins", "Track.Map.Gbx.Map.Gbx", "Track.LightMap1.jpg"},
    {"MapGbxBeforeGbx", "A.Gbx.Map.Gbx", "A.Gbx.LightMap1.jpg"},
    {"FolderWithGbxAndMapGbx", "Old.gbx/Track.Map.Gbx", "Old.gbx/Track.LightMap1.jpg"},
    {"FolderWithGbxOnly", "Old.gbx/Track.dat", "Old.LightMap1.jpg", false,
     "Old.gbx/Track.dat.LightMap1.jpg"},
    // The first ".Gbx", not the last, when there is no ".Map.Gbx".
    {"FolderWithGbxThenTrackGbx", "Old.gbx/Track.Gbx", "Old.LightMap1.jpg", false,
     "Old.gbx/Track.LightMap1.jpg"},
    {"NonAscii", "Trąck 東京/Piste ñ.Map.Gbx", "Trąck 東京/Piste ñ.LightMap1.jpg"},
    {"Astral", "🏁/Ziel 🏎.Map.Gbx", "🏁/Ziel 🏎.LightMap1.jpg"},
    // Bytes that are not UTF-8 come back unchanged.
    {"InvalidUtf8", "Tr\xFF\xFE\xC3.Map.Gbx", "Tr\xFF\xFE\xC3.LightMap1.jpg", true},
    {"EncodedSurrogate", "T\xED\xA0\x80.Map.Gbx", "T\xED\xA0\x80.LightMap1.jpg", true},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, ImageGoesBesideTheCut) {
  const NameCase& c = GetParam();
  if (c.posix_only && UnderWine()) GTEST_SKIP() << "not a name Windows can spell";
  if (c.posix_only && InBrowserModule()) GTEST_SKIP() << "a page's file names are Unicode text";
  TempDir dir;
  const std::string map = c.map;
  if (map.find('/') != std::string::npos) {
    ASSERT_EQ(mkdir((dir / map.substr(0, map.find('/'))).c_str(), 0755), 0);
  }
  ASSERT_TRUE(map_builder::WriteFile(dir / map, BuildMap(OneImageBody())));
  const RunResult result = RunTool({dir / map});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  const std::string image =
      !LinuxCommandLine() || c.linux_image == nullptr ? c.image : c.linux_image;
  EXPECT_TRUE(FileExists(dir / image)) << image;
}

INSTANTIATE_TEST_SUITE_P(Run, NameTest, ::testing::ValuesIn(kNameCases), CaseName());

TEST(Run, RelativePathFromTheWorkingFolder) {
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(OneImageBody())));
  RunOptions options;
  options.working_directory = dir.path();
  const RunResult result = RunTool({"Track.Map.Gbx"}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FileExists(dir / "Track.LightMap1.jpg"));
}

TEST(Run, InvalidBytesDoNotMeetAnotherName) {
  // Two maps whose names differ only in bytes that are not UTF-8 each get
  // their own image; neither is taken for the other.
  if (UnderWine()) GTEST_SKIP() << "not a name Windows can spell";
  if (InBrowserModule()) GTEST_SKIP() << "a page's file names are Unicode text";
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "A\xFF.Map.Gbx", BuildMap(OneImageBody())));
  ASSERT_TRUE(map_builder::WriteFile(dir / "A\xFE.Map.Gbx", BuildMap(OneImageBody())));
  const RunResult first = RunTool({dir / "A\xFF.Map.Gbx"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"A\xFE.Map.Gbx", "A\xFF.LightMap1.jpg", "A\xFF.Map.Gbx"}));
  const RunResult other = RunTool({dir / "A\xFD.Map.Gbx"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_EQ(other.err, MessageLines(dir / "A\xFD.Map.Gbx", {"Source file not found."}));
}

// A path of exactly 259 UTF-16 units, whose only ".Map.Gbx" is in a folder
// name so that the images' names stay short.
std::string PathOf259Units(const TempDir& dir) {
  const std::string folder = dir / "a.Map.Gbx.d";
  EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::size_t used = ToolPathUnits(folder) + 1;
  return folder + "/" + std::string(259 - used, 'x');
}

// On Windows only the first 259 units of the argument count, and the map at
// the cut path is extracted. On Linux nothing is cut: the whole argument
// names nothing.
void ExpectCutOnWindowsOnly(const TempDir& dir, const std::string& argument) {
  const RunResult result = RunTool({argument});
  if (UnderWine()) {
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(FileExists(dir / "a.LightMap1.jpg"));
  } else {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, MessageLines(argument, {"Source file not found."}));
    EXPECT_FALSE(FileExists(dir / "a.LightMap1.jpg"));
  }
}

TEST(Run, OnlyTheFirst259UnitsOfTheArgumentCount) {
  if (InBrowserModule()) GTEST_SKIP() << "a page is handed files, not a command line";
  TempDir dir;
  const std::string path = PathOf259Units(dir);
  ASSERT_TRUE(map_builder::WriteFile(path, BuildMap(OneImageBody())));
  ExpectCutOnWindowsOnly(dir, path + "tail beyond the limit");
}

TEST(Run, LimitCountsUtf16UnitsNotBytes) {
  if (InBrowserModule()) GTEST_SKIP() << "a page is handed files, not a command line";
  // "é" is two bytes but one unit, "🏁" four bytes but two units. Counted in
  // bytes the path would be cut far too early; counted in characters the
  // trailing "x" would stay on.
  TempDir dir;
  std::string path = dir / "a.Map.Gbx.d";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  std::size_t units = ToolPathUnits(path);
  path += "/";
  for (int i = 0; i < 100; ++i) path += "\xC3\xA9";
  units += 1 + 100;
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  path += "/";
  ++units;
  for (int i = 0; i < 10; ++i) path += "\xF0\x9F\x8F\x81";
  units += 20;
  for (; units < 259; ++units) path += "\xC3\xA9";
  ASSERT_TRUE(map_builder::WriteFile(path, BuildMap(OneImageBody())));
  ExpectCutOnWindowsOnly(dir, path + "x");
}

}  // namespace
