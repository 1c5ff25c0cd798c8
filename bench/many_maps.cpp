#include "bench/many_maps.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tools/map_set.h"

namespace {

using map_builder::kSetImageSuffixes;
using map_builder::SetMap;

constexpr std::size_t kMiB = 1u << 20;

struct Call {
  double seconds = 0;
  long peak_kib = 0;
  bool clean = false;  // exit status 0 and nothing on standard error
};

Call RunTool(const std::vector<std::string>& maps, const std::string& err_path) {
  std::vector<std::string> command = {QUORVEX_BENCH_TOOL};
  command.insert(command.end(), maps.begin(), maps.end());
  const CommandRun run = RunCommand(command, err_path);
  return {run.seconds, run.peak_kib, run.exited && run.status == 0 && run.quiet};
}

bool AllImagesThere(const std::vector<SetMap>& maps) {
  for (const SetMap& map : maps) {
    if (!ImagesComplete(map.base, kSetImageSuffixes, map.image_sizes)) return false;
  }
  return true;
}

void RemoveAllImages(const std::vector<SetMap>& maps) {
  for (const SetMap& map : maps) RemoveImages(map.base, kSetImageSuffixes);
}

}  // namespace

bool BenchManyMaps(const std::string& folder, int rounds) {
  const std::vector<SetMap> maps = map_builder::WriteMapSet(folder);
  if (maps.empty()) {
    std::fprintf(stderr, "cannot write the maps in %s\n", folder.c_str());
    return false;
  }
  std::vector<std::string> paths;
  std::size_t largest_held = 0;
  for (const SetMap& map : maps) {
    paths.push_back(map.path);
    largest_held = std::max(largest_held, map.held);
  }
  // The maps' bytes are gone before any timed child starts: a child's peak
  // memory counts what it shared with this process when it was forked.
  malloc_trim(0);
  std::printf("%zu maps: bodies of 256 KiB to 16 MiB, %.1f MiB in all, 3 images each\n",
              maps.size(), static_cast<double>(map_builder::MapSetBodyBytes()) / kMiB);
  const std::string err_path = folder + "/many.stderr";

  std::vector<double> one_call_times, separate_times;
  long one_call_peak = 0;
  long separate_peak = 0;
  bool complete = true;
  for (int round = -1; round < rounds; ++round) {
    RemoveAllImages(maps);
    const Call one = RunTool(paths, err_path);
    complete = complete && one.clean && AllImagesThere(maps);

    RemoveAllImages(maps);
    double separate_seconds = 0;
    long peak = 0;
    for (const std::string& path : paths) {
      const Call call = RunTool({path}, err_path);
      complete = complete && call.clean;
      separate_seconds += call.seconds;
      peak = std::max(peak, call.peak_kib);
    }
    complete = complete && AllImagesThere(maps);
    if (round < 0) continue;  // the first round warms the page cache
    one_call_times.push_back(one.seconds);
    separate_times.push_back(separate_seconds);
    one_call_peak = std::max(one_call_peak, one.peak_kib);
    separate_peak = std::max(separate_peak, peak);
  }
  RemoveAllImages(maps);
  for (const SetMap& map : maps) unlink(map.path.c_str());
  unlink(err_path.c_str());

  const double budget_mib = static_cast<double>(largest_held) / kMiB + 4;
  const double one_call_mib = static_cast<double>(one_call_peak) / 1024;
  std::printf("  every run: %s\n",
              complete ? "exit status 0, nothing printed, every image written" : "FAILED");
  std::printf(
      "  one call with %zu maps: %.4f s; %zu calls with one map each: %.4f s in all "
      "(medians of %zu)\n",
      maps.size(), Median(one_call_times), maps.size(), Median(separate_times),
      one_call_times.size());
  std::printf(
      "  peak memory: one call %.1f MiB, largest of the separate calls %.1f MiB "
      "(target for the one call <= largest map's compressed + uncompressed + 4 MiB = "
      "%.1f MiB)\n",
      one_call_mib, static_cast<double>(separate_peak) / 1024, budget_mib);
  return complete && one_call_mib <= budget_mib;
}
