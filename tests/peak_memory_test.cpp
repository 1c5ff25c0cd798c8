// One call with many maps: each map's buffers go back to the system before
// the next map is read, so the call's peak memory is that of its largest map
// alone, however many come before it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"
#include "tools/map_set.h"

namespace {

using map_builder::kSetImageSuffixes;
using map_builder::SetMap;

// The tool without sanitizers, whose memory is its own, run on `maps` from a
// small process of its own (this one holds all the maps' bytes), which
// writes the call's peak in KiB to DIR/peak-kib.
RunResult RunMeasured(const TempDir& dir, const std::vector<std::string>& maps) {
  std::vector<std::string> arguments = {dir / "peak-kib", QUORVEX_PLAIN_TOOL_PATH};
  arguments.insert(arguments.end(), maps.begin(), maps.end());
  RunOptions options;
  options.tool = QUORVEX_PEAK_MEMORY_PATH;
  options.timeout_seconds = 120;
  return RunTool(arguments, options);
}

TEST(PeakMemory, ManyMapsInOneCallNeedNoMoreThanTheLargest) {
  if (UnderWine() || InBrowserModule()) GTEST_SKIP() << "the Linux tool's own memory";
  TempDir dir;
  const std::vector<SetMap> maps = map_builder::WriteMapSet(dir.path());
  ASSERT_FALSE(maps.empty());
  std::vector<std::string> paths;
  const SetMap* largest = &maps.front();
  for (const SetMap& map : maps) {
    paths.push_back(map.path);
    if (map.held > largest->held) largest = &map;
  }
  const RunResult result = RunMeasured(dir, paths);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  for (const SetMap& map : maps) {
    for (std::size_t i = 0; i < kSetImageSuffixes.size(); ++i) {
      struct stat info {};
      const std::string image = map.base + kSetImageSuffixes[i];
      ASSERT_EQ(stat(image.c_str(), &info), 0) << image;
      EXPECT_EQ(static_cast<std::size_t>(info.st_size), map.image_sizes[i]) << image;
    }
  }
  const std::string peak = ReadText(dir / "peak-kib");
  ASSERT_FALSE(peak.empty());
  const long peak_kib = std::stol(peak);

  // The largest map in a call of its own: what the runtime's libraries and
  // start-up take is in both figures (about 3 MiB on Debian 12, 4 MiB on
  // Debian 13), and both vary by some 300 KiB from run to run.
  TempDir alone_dir;
  const RunResult alone = RunMeasured(alone_dir, {largest->path});
  ASSERT_TRUE(alone.exited);
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  const std::string alone_peak = ReadText(alone_dir / "peak-kib");
  ASSERT_FALSE(alone_peak.empty());
  const long alone_kib = std::stol(alone_peak);
  const long budget_kib = alone_kib + 1024;
  RecordProperty("peak_kib", std::to_string(peak_kib));
  RecordProperty("budget_kib", std::to_string(budget_kib));
  EXPECT_GT(alone_kib, static_cast<long>(largest->held / 1024 / 2)) << "the peak was not measured";
  EXPECT_LE(peak_kib, budget_kib) << "peak memory " << peak_kib << " KiB for " << maps.size()
                                  << " maps; the largest alone took " << alone_kib << " KiB";
}

// Damaged maps that declare bodies of gigabytes, which the run allocates and
// then never fills (the data section does not decompress to that size): the
// call's peak stays that of the bytes really written, however the blocks are
// kept from one map for the next.
TEST(PeakMemory, BodiesDeclaredButNeverWrittenCostNoMemory) {
  if (UnderWine() || InBrowserModule()) GTEST_SKIP() << "the Linux tool's own memory";
  TempDir dir;
  std::vector<std::string> paths;
  const map_builder::Bytes section = map_builder::CompressLzo1x(OneImageBody());
  for (const std::uint32_t declared : {0x7FFF0000u, 0x40000000u, 0x30000000u, 0x20000000u}) {
    const std::string path = dir / ("Declared " + std::to_string(declared) + ".Map.Gbx");
    ASSERT_TRUE(
        map_builder::WriteFile(path, map_builder::BuildMapFromDataSection(section, declared)));
    paths.push_back(path);
  }
  const RunResult result = RunMeasured(dir, paths);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 1);
  const std::string peak = ReadText(dir / "peak-kib");
  ASSERT_FALSE(peak.empty());
  EXPECT_LE(std::stol(peak), 64 * 1024)
      << "peak memory " << peak << " KiB for maps whose bodies are never written";
}

}  // namespace
