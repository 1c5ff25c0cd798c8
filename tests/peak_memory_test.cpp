// One call with many maps: each map's buffers go back to the system before
// the next map is read, so the call's peak memory is that of its largest map
// alone, however many come before it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/tool_runner.h"
#include "tools/map_set.h"

namespace {

using map_builder::kSetImageSuffixes;
using map_builder::SetMap;

TEST(PeakMemory, ManyMapsInOneCallNeedNoMoreThanTheLargest) {
  if (UnderWine() || InBrowserModule()) GTEST_SKIP() << "the Linux tool's own memory";
  TempDir dir;
  const std::vector<SetMap> maps = map_builder::WriteMapSet(dir.path());
  ASSERT_FALSE(maps.empty());
  // The tool without sanitizers, whose memory is its own, measured from a
  // small process of its own (this one holds all the maps' bytes).
  std::vector<std::string> arguments = {dir / "peak-kib", QUORVEX_PLAIN_TOOL_PATH};
  std::size_t largest_held = 0;
  for (const SetMap& map : maps) {
    arguments.push_back(map.path);
    largest_held = std::max(largest_held, map.held);
  }
  RunOptions options;
  options.tool = QUORVEX_PEAK_MEMORY_PATH;
  options.timeout_seconds = 120;
  const RunResult result = RunTool(arguments, options);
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
  const long budget_kib = static_cast<long>(largest_held / 1024) + 4 * 1024;
  RecordProperty("peak_kib", std::to_string(peak_kib));
  RecordProperty("budget_kib", std::to_string(budget_kib));
  EXPECT_GT(peak_kib, static_cast<long>(largest_held / 1024 / 2)) << "the peak was not measured";
  EXPECT_LE(peak_kib, budget_kib) << "peak memory " << peak_kib
                                  << " KiB; the largest map's compressed and uncompressed size "
                                  << "plus 4 MiB is " << budget_kib << " KiB";
}

}  // namespace
