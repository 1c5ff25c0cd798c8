#include "bench/many_maps.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/run_command.h"
#include "tools/map_builder.h"

namespace {

using map_builder::AppendBytes;
using map_builder::Bytes;

constexpr std::size_t kKiB = 1u << 10;
constexpr std::size_t kMiB = 1u << 20;
constexpr int kMaps = 100;

// One map of the set: every tenth is large, the rest between 256 KiB and
// about 2 MiB of body. Most of a body compresses well, an eighth of it not.
std::size_t BodySize(int map) {
  if (map == kMaps - 1) return 16 * kMiB;
  if (map % 10 == 0) return 8 * kMiB;
  return 256 * kKiB + static_cast<std::size_t>(map * 37 % 16) * 128 * kKiB;
}

struct BuiltMap {
  std::string path;
  std::vector<std::string> images;  // full paths
  std::vector<std::size_t> sizes;
  std::size_t held = 0;  // compressed plus uncompressed size
};

BuiltMap BuildOne(const std::string& folder, int map) {
  const std::size_t size = BodySize(map);
  Bytes body(size - size / 8);
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = (i % 64 == 20) ? static_cast<std::uint8_t>(i >> 6)
                             : static_cast<std::uint8_t>("lightmap-data-ab"[i % 16]);
  }
  AppendBytes(&body, map_builder::Filler(size / 8, static_cast<std::uint32_t>(map + 1)));

  BuiltMap built;
  const std::string base = folder + "/Map" + std::to_string(map);
  std::vector<Bytes> records;
  for (int image = 0; image < 3; ++image) {
    Bytes bytes =
        map_builder::Filler(20 * kKiB + static_cast<std::size_t>((map * 7 + image) % 9) * 20 * kKiB,
                            static_cast<std::uint32_t>(map * 3 + image + 1000));
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    built.images.push_back(base + ".LightMap" + std::to_string(image + 1) + ".jpg");
    built.sizes.push_back(bytes.size());
    records.push_back(std::move(bytes));
  }
  AppendBytes(&body, map_builder::BuildLightMapChunk(records));
  const Bytes section = map_builder::CompressLzo1x(body);
  built.path = base + ".Map.Gbx";
  built.held = section.size() + body.size();
  if (!map_builder::WriteFile(built.path, map_builder::BuildMapFromDataSection(
                                              section, static_cast<std::uint32_t>(body.size())))) {
    std::fprintf(stderr, "cannot write %s\n", built.path.c_str());
  }
  return built;
}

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

bool AllImagesThere(const std::vector<BuiltMap>& maps) {
  for (const BuiltMap& map : maps) {
    for (std::size_t i = 0; i < map.images.size(); ++i) {
      struct stat info {};
      if (stat(map.images[i].c_str(), &info) != 0 ||
          static_cast<std::size_t>(info.st_size) != map.sizes[i])
        return false;
    }
  }
  return true;
}

void RemoveImages(const std::vector<BuiltMap>& maps) {
  for (const BuiltMap& map : maps) {
    for (const std::string& image : map.images) unlink(image.c_str());
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

bool BenchManyMaps(const std::string& folder, int rounds) {
  std::vector<BuiltMap> maps;
  std::vector<std::string> paths;
  std::size_t largest_held = 0;
  std::size_t body_bytes = 0;
  for (int map = 0; map < kMaps; ++map) {
    maps.push_back(BuildOne(folder, map));
    paths.push_back(maps.back().path);
    largest_held = std::max(largest_held, maps.back().held);
    body_bytes += BodySize(map);
  }
  // The maps' bytes are gone before any timed child starts: a child's peak
  // memory counts what it shared with this process when it was forked.
  malloc_trim(0);
  std::printf("%d maps: bodies of 256 KiB to 16 MiB, %.1f MiB in all, 3 images each\n", kMaps,
              static_cast<double>(body_bytes) / kMiB);
  const std::string err_path = folder + "/many.stderr";

  std::vector<double> one_call_times, separate_times;
  long one_call_peak = 0;
  long separate_peak = 0;
  bool complete = true;
  for (int round = -1; round < rounds; ++round) {
    RemoveImages(maps);
    const Call one = RunTool(paths, err_path);
    complete = complete && one.clean && AllImagesThere(maps);

    RemoveImages(maps);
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
  RemoveImages(maps);
  for (const BuiltMap& map : maps) unlink(map.path.c_str());
  unlink(err_path.c_str());

  const double budget_mib = static_cast<double>(largest_held) / kMiB + 4;
  const double one_call_mib = static_cast<double>(one_call_peak) / 1024;
  std::printf("  every run: %s\n",
              complete ? "exit status 0, nothing printed, every image written" : "FAILED");
  std::printf(
      "  one call with %d maps: %.4f s; %d calls with one map each: %.4f s in all "
      "(medians of %zu)\n",
      kMaps, Median(one_call_times), kMaps, Median(separate_times), one_call_times.size());
  std::printf(
      "  peak memory: one call %.1f MiB, largest of the separate calls %.1f MiB "
      "(target for the one call <= largest map's compressed + uncompressed + 4 MiB = "
      "%.1f MiB)\n",
      one_call_mib, static_cast<double>(separate_peak) / 1024, budget_mib);
  return complete && one_call_mib <= budget_mib;
}
