// What the operating system can throw at a run: the map reached again under
// an image's name, a file-size limit, a standard error nobody reads, and
// special files given as the map. Each fault is made for real.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"

namespace {

using map_builder::BuildLightMapChunk;
using map_builder::BuildMap;
using map_builder::ChunkFields;

// Image 1 is a WebP, image 2 a JPEG: "<base>.LightMap1.webp" and
// "<base>.LightMap2.jpg".
Bytes TwoImageMap() {
  ChunkFields fields;
  fields.version = 3;
  Bytes body = map_builder::Filler(40);
  map_builder::AppendBytes(&body, BuildLightMapChunk({WebpImage(), JpegImage()}, fields));
  return BuildMap(body);
}

struct SameFileCase {
  const char* name;
  // Writes the map and returns the argument that names it; image 2 of the
  // run is the map itself. `*map_file` is the map's own path.
  std::string (*place)(const TempDir& dir, const Bytes& map, std::string* map_file);
  const char* first_image;
};

const SameFileCase kSameFileCases[] = {
    // The map is T.LightMap2.jpg, named through the folder T.Gbx: the name is
    // cut at that folder's ".Gbx", so image 2 is the map.
    {"DotDotThroughAFolderNamedGbx",
     [](const TempDir& dir, const Bytes& map, std::string* map_file) {
       *map_file = dir / "T.LightMap2.jpg";
       EXPECT_EQ(mkdir((dir / "T.Gbx").c_str(), 0755), 0);
       EXPECT_TRUE(map_builder::WriteFile(*map_file, map));
       return dir / "T.Gbx/../T.LightMap2.jpg";
     },
     "T.LightMap1.webp"},
    {"SymlinkToTheMap",
     [](const TempDir& dir, const Bytes& map, std::string* map_file) {
       *map_file = dir / "Track.Map.Gbx";
       EXPECT_TRUE(map_builder::WriteFile(*map_file, map));
       EXPECT_EQ(symlink("Track.Map.Gbx", (dir / "Track.LightMap2.jpg").c_str()), 0);
       return *map_file;
     },
     "Track.LightMap1.webp"},
    {"HardLinkToTheMap",
     [](const TempDir& dir, const Bytes& map, std::string* map_file) {
       *map_file = dir / "Track.Map.Gbx";
       EXPECT_TRUE(map_builder::WriteFile(*map_file, map));
       EXPECT_EQ(link(map_file->c_str(), (dir / "Track.LightMap2.jpg").c_str()), 0);
       return *map_file;
     },
     "Track.LightMap1.webp"},
};

void PrintTo(const SameFileCase& c, std::ostream* out) {
  *out << c.name;
}

class SameFileTest : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileTest, TheMapIsNeverWritten) {
  const SameFileCase& c = GetParam();
  TempDir dir;
  const Bytes map = TwoImageMap();
  std::string map_file;
  const std::string argument = c.place(dir, map, &map_file);
  const RunResult result = RunTool({argument});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, ExitCodeFor(false));
  EXPECT_EQ(result.err, MessageLines(argument, {"Could not create destination file."}));
  Bytes after;
  ASSERT_TRUE(ReadFile(map_file, &after));
  EXPECT_TRUE(after == map) << "the map file was changed";
  Bytes first;
  ASSERT_TRUE(ReadFile(dir / c.first_image, &first));
  EXPECT_TRUE(first == WebpImage()) << "the image before the map's name stays";
}

INSTANTIATE_TEST_SUITE_P(SystemFault, SameFileTest, ::testing::ValuesIn(kSameFileCases),
                         CaseName());

TEST(SystemFault, OtherLinkAtAnImageNameIsReplaced) {
  // Only the map is protected: a symlink at an image's name that leads to
  // some other file has that file replaced, as any existing file is.
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Other.bin", Bytes(5000, 0x55)));
  ASSERT_EQ(symlink("Other.bin", (dir / "Track.LightMap2.jpg").c_str()), 0);
  const Outcome outcome = RunOnMap(dir, TwoImageMap());
  EXPECT_EQ(outcome.err, "");
  Bytes other;
  ASSERT_TRUE(ReadFile(dir / "Other.bin", &other));
  EXPECT_TRUE(other == JpegImage());
}

TEST(SystemFault, StandardErrorWithoutReaderLosesTheMessageOnly) {
  if (UnderWine()) GTEST_SKIP() << "messages are boxes there, not standard error";
  RunOptions options;
  options.stderr_reader_gone = true;
  const RunResult usage = RunTool({}, options);
  EXPECT_TRUE(usage.exited) << "ended by a signal";
  EXPECT_EQ(usage.exit_code, 2);

  // After the lost warning for version 9 the run goes on to the images.
  TempDir dir;
  ChunkFields fields;
  fields.version = 9;
  Bytes body = map_builder::Filler(40);
  map_builder::AppendBytes(&body, BuildLightMapChunk({JpegImage(), {}, {}}, fields));
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(body)));
  const RunResult warned = RunTool({dir / "Track.Map.Gbx"}, options);
  EXPECT_TRUE(warned.exited) << "ended by a signal";
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_TRUE(FileExists(dir / "Track.LightMap1.jpg"));
}

// Something that exists but is no regular file: opened without waiting,
// never read, and refused as a folder is.
struct SpecialFileCase {
  const char* name;
  // Makes the thing and returns its path; `*keep` is a descriptor to close
  // after the run, or -1.
  std::string (*make)(const TempDir& dir, int* keep);
};

int BindUnixSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

const SpecialFileCase kSpecialFileCases[] = {
    {"FifoWithoutWriter",
     [](const TempDir& dir, int*) {
       EXPECT_EQ(mkfifo((dir / "Pipe.Map.Gbx").c_str(), 0644), 0);
       return dir / "Pipe.Map.Gbx";
     }},
    {"FifoWithAWriterThatNeverCloses",
     [](const TempDir& dir, int* keep) {
       EXPECT_EQ(mkfifo((dir / "Pipe.Map.Gbx").c_str(), 0644), 0);
       *keep = open((dir / "Pipe.Map.Gbx").c_str(), O_RDWR | O_NONBLOCK);
       EXPECT_GE(*keep, 0);
       return dir / "Pipe.Map.Gbx";
     }},
    {"DevZero", [](const TempDir&, int*) { return std::string("/dev/zero"); }},
    {"UnixSocket",
     [](const TempDir& dir, int* keep) {
       *keep = BindUnixSocket(dir / "Socket.Map.Gbx");
       return dir / "Socket.Map.Gbx";
     }},
};

void PrintTo(const SpecialFileCase& c, std::ostream* out) {
  *out << c.name;
}

class SpecialFileTest : public ::testing::TestWithParam<SpecialFileCase> {};

TEST_P(SpecialFileTest, CannotBeOpenedAsAMap) {
  if (UnderWine()) GTEST_SKIP() << "no such files in a Windows folder";
  TempDir dir;
  int keep = -1;
  const std::string path = GetParam().make(dir, &keep);
  const std::vector<std::string> before = ListFolder(dir.path());
  RunOptions options;
  options.timeout_seconds = 10;  // the open must not wait
  const RunResult result = RunTool({path}, options);
  if (keep >= 0) close(keep);
  EXPECT_TRUE(result.exited) << "killed: the run hung";
  EXPECT_EQ(result.exit_code, ExitCodeFor(false));
  EXPECT_EQ(result.err, MessageLines(path, {"Could not open source file."}));
  EXPECT_EQ(ListFolder(dir.path()), before);
  EXPECT_FALSE(FileExists(path.substr(0, path.find(".Map.Gbx")) + ".LightMap1.Gbx"));
}

INSTANTIATE_TEST_SUITE_P(SystemFault, SpecialFileTest, ::testing::ValuesIn(kSpecialFileCases),
                         CaseName());

TEST(SystemFault, RegularFileBehindASymlinkIsAMap) {
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Real.dat", BuildMap(OneImageBody())));
  ASSERT_EQ(symlink("Real.dat", (dir / "Track.Map.Gbx").c_str()), 0);
  const RunResult result = RunTool({dir / "Track.Map.Gbx"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FileExists(dir / "Track.LightMap1.jpg"));
}

}  // namespace
