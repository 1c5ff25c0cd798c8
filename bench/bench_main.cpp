// quorvex-bench: the tool's start-up and its whole run against the bare
// work, on a map of the size players share and on a large one.
//
//   quorvex-bench WORK_FOLDER [ROUNDS]
//   quorvex-bench --start-up TOOL WORK_FOLDER [ROUNDS]
//   quorvex-bench --in-process WORK_FOLDER [ROUNDS]
//   quorvex-bench --page-set WORK_FOLDER [ROUNDS]
//   quorvex-bench --player-sets WORK_FOLDER
//   quorvex-bench --library WORK_FOLDER [ROUNDS [BEFORE_TOOL]]
//
// Start-up: the tool on a missing file against a C program that does the
// same (bare-start), 20 x ROUNDS times each in turn. With --start-up, only
// that, for another build of the tool (the installed package's, say).
//
// Each map's body is a mix of block records, some in long rows, some
// scattered, and stretches that do not compress, so that it compresses and
// decompresses as a real map's does; a version 8 lightmap chunk ends it:
//   - real size: a body of 7.6 MB, data section about 3.1 MB, four WebP
//     images of 56 to 420 KB;
//   - large: a body of 360 MiB, with 100 images of about 1 MiB.
// For each map it measures the decompression alone, in this process, into a
// buffer that is already faulted in: the floor under any run. Then it runs
// the tool, bare-extract (plain malloc) and bare-extract-huge (the same,
// with both buffers advised for huge pages by hand) in turn, ROUNDS times
// each (default 9; four times as many on the small map), and prints the
// median time ratios to both, the tool's time as a multiple of the floor,
// its peak memory, and how fast the chunk search runs. Every run of the tool
// must print nothing and write every image.
// Then one call with 100 maps of mixed sizes against 100 calls with one map
// each, and one call with -l over the same maps against decompressing them
// (bench/many_maps.cpp).
// Exits 1 if a target is missed.
#include <lzo1x.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/extract_map.h"
#include "bench/bench_support.h"
#include "bench/many_maps.h"
#include "lightmap/lightmap_chunk.h"
#include "lightmap/lightmap_image.h"
#include "map/map_body.h"
#include "platform/posix/text.h"
#include "tools/map_builder.h"

namespace {

using map_builder::AppendBytes;
using map_builder::Bytes;

constexpr std::size_t kMiB = 1u << 20;

struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::uint32_t Below(std::uint32_t bound) {
    return static_cast<std::uint32_t>((Next() >> 32) % bound);
  }
  void Fill(std::uint8_t* out, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(Next() >> 32);
  }
};

// Breaks every accidental occurrence of the chunk id in `bytes`.
void RemoveChunkIds(Bytes* bytes) {
  for (std::size_t i = 0; i + 4 <= bytes->size(); ++i) {
    if ((*bytes)[i] == 0x3D && (*bytes)[i + 1] == 0x30 && (*bytes)[i + 2] == 0x04 &&
        (*bytes)[i + 3] == 0x03) {
      (*bytes)[i + 1] = 0x31;
    }
  }
}

struct MapShape {
  const char* label;
  const char* name;                      // the map is NAME.Map.Gbx
  std::size_t body_size;                 // the whole body, lightmap chunk included
  std::vector<std::size_t> image_sizes;  // one image per entry, then two empty records
  bool all_webp;                         // else JPEG and WebP in turn
  int rounds_factor;                     // short runs get more rounds
  double plain_target;                   // tool / plain bare work, at most
  double tuned_target;                   // tool / bare work tuned by hand, at most
};

// Real size: as public maps of that size are, a body of 7.6 MB whose data
// section is 3.1 MB (41 % of it), with four WebP images of 56 to 420 KB, 813
// KB in all. Large: 100 images of about 1 MiB in a body of 360 MiB.
std::vector<std::size_t> LargeImageSizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < 100; ++i) sizes.push_back(kMiB + i * 997);
  return sizes;
}

const MapShape kShapes[] = {
    {"real size", "Track", 7'600'000, {56'000, 117'000, 220'000, 420'000}, true, 4, 1.00, 1.00},
    {"large", "Big", 360 * kMiB, LargeImageSizes(), false, 1, 0.85, 1.00},
};

struct Image {
  std::string suffix;  // ".LightMapN.ext"
  Bytes bytes;
};

// Names that block records carry, as a map's block list does.
const char* const kBlockNames[] = {
    "StadiumRoadMain",   "StadiumPlatformSlope", "StadiumCircuitToRoadMain", "StadiumGrass",
    "StadiumDecoHill",   "StadiumRoadMainTurbo", "StadiumControlCheckpoint", "StadiumPillar",
    "StadiumWallBorder", "StadiumFabricRamp",    "StadiumInflatableCactus",  "StadiumRampLow",
    "StadiumSculpt",     "StadiumLoopStart",     "StadiumDirtRoad",          "StadiumTubeRoad",
};

void AppendU32(Bytes* out, std::uint32_t value) {
  map_builder::AppendU32LittleEndian(out, value);
}

// One block record: a chunk-like tag, a name, a direction, a position and
// flags that are mostly 0.
void AppendBlockRecord(Bytes* out, std::uint32_t tag, const char* name, std::uint32_t direction,
                       std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t flags) {
  AppendU32(out, 0x40000000u | tag);
  const std::size_t length = std::strlen(name);
  AppendU32(out, static_cast<std::uint32_t>(length));
  out->insert(out->end(), name, name + length);
  AppendU32(out, direction);
  out->push_back(static_cast<std::uint8_t>(x));
  out->push_back(static_cast<std::uint8_t>(y));
  out->push_back(static_cast<std::uint8_t>(z));
  AppendU32(out, flags);
}

// A row of blocks of one kind: long repeats that differ in a byte or two.
void AppendBlockRow(Random* random, Bytes* out) {
  const char* name = kBlockNames[random->Below(16)];
  const std::uint32_t x = random->Below(32), y = random->Below(40), z = random->Below(32);
  const std::uint32_t direction = random->Below(4);
  const std::uint32_t count = 4 + random->Below(28);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t flags = random->Below(16) == 0 ? 0x1000u | random->Below(64) : 0;
    AppendBlockRecord(out, 3, name, direction, x + i, y, z, flags);
  }
}

// Blocks placed one by one: every field drawn anew, so only short stretches
// repeat.
void AppendScatteredBlocks(Random* random, Bytes* out) {
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t flags = random->Below(8) == 0 ? 0x1000u | random->Below(64) : 0;
    AppendBlockRecord(out, random->Below(16), kBlockNames[random->Below(16)], random->Below(4),
                      random->Below(32), random->Below(40), random->Below(32), flags);
  }
}

// What a map's body holds besides its lightmaps, in the proportions that
// make it compress and decompress as a real one does (about a third of its
// size, at under 2 GB/s): block rows, scattered blocks, and stretches that do
// not compress at all (embedded files, a thumbnail), mixed in turn.
Bytes MakeMixedData(std::size_t size, Random* random) {
  constexpr double kNoisyShare = 0.16;
  constexpr double kScatteredShare = 0.18;
  Bytes out;
  out.reserve(size + 64 * kMiB / 1024);
  std::size_t noisy = 0;
  std::size_t scattered = 0;
  while (out.size() < size) {
    const std::size_t before = out.size();
    if (static_cast<double>(noisy) < kNoisyShare * static_cast<double>(out.size())) {
      const std::size_t length = 256 + random->Below(3840);
      out.resize(before + length);
      random->Fill(out.data() + before, length);
      noisy += length;
    } else if (static_cast<double>(scattered) < kScatteredShare * static_cast<double>(out.size())) {
      AppendScatteredBlocks(random, &out);
      scattered += out.size() - before;
    } else {
      AppendBlockRow(random, &out);
    }
  }
  out.resize(size);
  RemoveChunkIds(&out);
  return out;
}

Bytes MakeBody(const MapShape& shape, std::vector<Image>* images, std::uint32_t* chunk_position,
               std::uint64_t seed = 0x9E3779B97F4A7C15u) {
  Random random{seed};
  std::vector<Bytes> records;
  std::size_t chunk_size = 64;
  for (std::size_t entry = 0; entry < shape.image_sizes.size(); ++entry) {
    Bytes image(shape.image_sizes[entry]);
    random.Fill(image.data(), image.size());
    if (shape.all_webp || entry % 2 == 1) {
      std::copy_n("RIFF", 4, image.begin());
      std::copy_n("WEBPVP8 ", 8, image.begin() + 8);
    } else {
      image[0] = 0xFF;
      image[1] = 0xD8;
    }
    RemoveChunkIds(&image);
    chunk_size += image.size() + 12;
    records.push_back(image);
    records.emplace_back();
    records.emplace_back();
    std::string suffix = ".LightMap" + std::to_string(entry + 1);
    for (const char16_t* e = ImageExtension(image.data(), static_cast<std::uint32_t>(image.size()));
         *e != 0; ++e)
      suffix += static_cast<char>(*e);
    images->push_back({suffix, std::move(image)});
  }
  Bytes body =
      MakeMixedData(shape.body_size > chunk_size ? shape.body_size - chunk_size : 0, &random);
  *chunk_position = static_cast<std::uint32_t>(body.size());
  AppendBytes(&body, map_builder::BuildLightMapChunk(records));
  return body;
}

struct Run {
  double seconds;
  long peak_kib;
  bool quiet;  // printed nothing on standard error
};

// Runs `command` with its standard error in `err_path`; it must end with
// `expected_status`, or the benchmark stops.
Run RunExpecting(const std::vector<std::string>& command, const std::string& err_path,
                 int expected_status = 0) {
  const CommandRun run = RunCommand(command, err_path);
  if (!run.exited || run.status != expected_status) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(2);
  }
  return {run.seconds, run.peak_kib, run.quiet};
}

template <typename F>
double BestSeconds(int repeats, F work) {
  double best = 1e9;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Every image under `base` holds exactly its bytes.
bool ImagesMatch(const std::string& base, const std::vector<Image>& images) {
  for (const Image& image : images) {
    Bytes stored;
    if (!map_builder::ReadFile(base + image.suffix, &stored) || stored != image.bytes) return false;
  }
  return true;
}

// One map: its build, the floor, the search, and the rounds. True when every
// target is met.
bool BenchMap(const std::string& folder, const MapShape& shape, int rounds) {
  const std::string name = shape.name;
  const std::string map = folder + "/" + name + ".Map.Gbx";
  const std::string tool_base = folder + "/" + name;
  const std::string bare_base = folder + "/" + name + "-bare";
  const std::string tuned_base = folder + "/" + name + "-tuned";
  const std::string err_path = folder + "/" + name + ".stderr";

  std::size_t body_size = 0;
  std::size_t section_size = 0;
  bool same = false;
  bool verified = false;
  double floor_seconds = 0;
  std::vector<std::string> suffixes;
  std::vector<std::size_t> sizes;
  {
    std::uint32_t planted = 0;
    std::vector<Image> images;
    Bytes body = MakeBody(shape, &images, &planted);
    Bytes section = map_builder::CompressLzo1x(body);
    body_size = body.size();
    section_size = section.size();
    std::size_t image_bytes = 0;
    for (const Image& image : images) {
      suffixes.push_back(image.suffix);
      sizes.push_back(image.bytes.size());
      image_bytes += image.bytes.size();
    }
    if (!map_builder::WriteFile(map, map_builder::BuildMapFromDataSection(
                                         section, static_cast<std::uint32_t>(body_size)))) {
      std::fprintf(stderr, "cannot write %s\n", map.c_str());
      std::exit(2);
    }
    std::printf(
        "%s map: body %.2f MB, data section %.2f MB (%.0f %% of the body), %zu images, %.0f KB "
        "in all\n",
        shape.label, static_cast<double>(body_size) / 1e6, static_cast<double>(section_size) / 1e6,
        100.0 * static_cast<double>(section_size) / static_cast<double>(body_size), images.size(),
        static_cast<double>(image_bytes) / 1e3);

    // The floor: the decompression alone, into memory already faulted in.
    Bytes out(body_size, 1);
    bool decompressed = false;
    floor_seconds = BestSeconds(5, [&] {
      lzo_uint produced = out.size();
      decompressed = lzo1x_decompress_safe(section.data(), section.size(), out.data(), &produced,
                                           nullptr) == LZO_E_OK &&
                     produced == body_size;
    });
    decompressed = decompressed && out == body;

    // The chunk search, on the body in memory.
    const MapBody view{body.data(), static_cast<std::uint32_t>(body_size)};
    std::uint32_t found = 0;
    std::optional<std::uint32_t> bytewise;
    const double search = BestSeconds(5, [&] { FindLightMapChunkId(view, &found); });
    const double bytewise_seconds =
        BestSeconds(3, [&] { bytewise = map_builder::FirstChunkIdBytewise(body); });
    const double scanned_gb = static_cast<double>(planted) / 1e9;
    same = decompressed && bytewise.has_value() && *bytewise == found && found == planted;
    std::printf(
        "  chunk search: %.2f GB/s (byte-at-a-time pass: %.2f GB/s), same first occurrence: %s\n",
        scanned_gb / search, scanned_gb / bytewise_seconds, same ? "yes" : "NO");

    // One run of the tool, its images checked byte for byte.
    RemoveImages(tool_base, suffixes);
    const Run check = RunExpecting({QUORVEX_BENCH_TOOL, map}, err_path);
    verified = check.quiet && ImagesMatch(tool_base, images);
    std::printf("  check run: %s\n", verified ? "every image written, nothing printed"
                                              : "IMAGES MISSING OR MESSAGES PRINTED");
  }
  // The buffers are gone before any timed child starts: a child's peak
  // memory counts what it shared with this process when it was forked.
  malloc_trim(0);

  // The whole run, in turn with the plain bare work and the tuned one. Each
  // starts without its images, so all create every file afresh.
  const std::vector<std::string> tool = {QUORVEX_BENCH_TOOL, map};
  const std::vector<std::string> bare = {QUORVEX_BENCH_BARE, map, bare_base};
  const std::vector<std::string> tuned = {QUORVEX_BENCH_BARE_HUGE, map, tuned_base};
  std::vector<double> tool_times, bare_times, tuned_times, plain_ratios, tuned_ratios;
  long peak_kib = 0;
  bool every_run_complete = true;
  for (int round = -1; round < rounds * shape.rounds_factor; ++round) {
    RemoveImages(tool_base, suffixes);
    RemoveImages(bare_base, suffixes);
    RemoveImages(tuned_base, suffixes);
    // The order turns each round: a run that follows another finds memory
    // as that one left it (huge pages free, or split up).
    Run t{}, b{}, h{};
    for (int i = 0; i < 3; ++i) {
      switch ((round + 3 + i) % 3) {
        case 0:
          t = RunExpecting(tool, err_path);
          break;
        case 1:
          b = RunExpecting(bare, err_path);
          break;
        default:
          h = RunExpecting(tuned, err_path);
      }
    }
    every_run_complete =
        every_run_complete && t.quiet && ImagesComplete(tool_base, suffixes, sizes);
    if (round < 0) continue;  // the first round warms the page cache
    tool_times.push_back(t.seconds);
    bare_times.push_back(b.seconds);
    tuned_times.push_back(h.seconds);
    plain_ratios.push_back(t.seconds / b.seconds);
    tuned_ratios.push_back(t.seconds / h.seconds);
    peak_kib = std::max(peak_kib, t.peak_kib);
  }
  RemoveImages(tool_base, suffixes);
  RemoveImages(bare_base, suffixes);
  RemoveImages(tuned_base, suffixes);
  unlink(err_path.c_str());

  const double plain_ratio = Median(plain_ratios);
  const double tuned_ratio = Median(tuned_ratios);
  const double tool_median = Median(tool_times);
  const double budget_mib = static_cast<double>(section_size + body_size) / kMiB + 4;
  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  std::printf(
      "  decompression alone (into faulted-in memory): %.4f s, %.2f GB/s; tool = %.2f x that\n",
      floor_seconds, static_cast<double>(body_size) / floor_seconds / 1e9,
      tool_median / floor_seconds);
  std::printf(
      "  whole run (medians of %zu): tool %.4f s, bare work %.4f s, bare work tuned by hand "
      "%.4f s\n",
      plain_ratios.size(), tool_median, Median(bare_times), Median(tuned_times));
  std::printf(
      "  median time ratio: %.3f to the bare work (target <= %.2f), %.3f to the tuned one "
      "(target <= %.2f)\n",
      plain_ratio, shape.plain_target, tuned_ratio, shape.tuned_target);
  std::printf("  every timed run of the tool: %s\n",
              every_run_complete ? "printed nothing, wrote every image" : "FAILED");
  std::printf("  peak memory: %.1f MiB (target <= compressed + uncompressed + 4 MiB = %.1f MiB)\n",
              peak_mib, budget_mib);
  return same && verified && every_run_complete && plain_ratio <= shape.plain_target &&
         tuned_ratio <= shape.tuned_target && peak_mib <= budget_mib;
}

// The per-map pass in this process, ExtractMap as the Linux command line
// calls it, on the real-size map, which it leaves in `folder` for the page's
// benchmark (bench/page-bench.mjs) to time the same pass in node and in
// Chromium against. Prints the first call apart and the median of the rest.
bool BenchInProcess(const std::string& folder, int rounds) {
  const MapShape& shape = kShapes[0];
  const std::string map = folder + "/" + shape.name + ".Map.Gbx";
  std::uint32_t planted = 0;
  std::vector<Image> images;
  const Bytes body = MakeBody(shape, &images, &planted);
  if (!map_builder::WriteFile(
          map, map_builder::BuildMapFromDataSection(map_builder::CompressLzo1x(body),
                                                    static_cast<std::uint32_t>(body.size())))) {
    std::fprintf(stderr, "cannot write %s\n", map.c_str());
    return false;
  }
  std::vector<std::string> suffixes;
  for (const Image& image : images) suffixes.push_back(image.suffix);
  const std::u16string path = platform::DecodeNativeText(map.data(), map.size());
  std::vector<double> times;
  bool all = true;
  for (int round = 0; round <= rounds; ++round) {
    RemoveImages(folder + "/" + shape.name, suffixes);
    const auto start = std::chrono::steady_clock::now();
    all = ExtractMap(path.c_str()) && all;
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  all = all && ImagesMatch(folder + "/" + shape.name, images);
  RemoveImages(folder + "/" + shape.name, suffixes);
  const double first = times.front();
  times.erase(times.begin());
  std::printf("real-size map: %s\n", map.c_str());
  std::printf("in-process pass (ExtractMap): first call %.2f ms, median of %zu more %.2f ms%s\n",
              first * 1e3, times.size(), Median(times) * 1e3, all ? "" : " (IMAGES WRONG)");
  std::printf("native-median-ms %.4f\n", Median(times) * 1e3);
  return all;
}

// The page's set: kPageSetMaps maps shaped like the real-size one but each of
// its own size and contents, images in proportion, WebP or JPEG and WebP:
// the first ones smaller (bodies of 0.25 to 0.7 times 7.6 MB), for
// bench/page-bench.mjs to drop on the page many times over; the last three
// larger (1.0, 1.4 and 1.8 times), on each of which the same per-map pass as
// --in-process runs `rounds` times in a row (printed: the median and the
// fastest, in ms, then the map).
constexpr int kPageSetMaps = 30;
constexpr double kPageSetLargeScales[] = {1.0, 1.4, 1.8};

double PageSetScale(int i) {
  constexpr int kSmall = kPageSetMaps - 3;
  return i < kSmall ? 0.25 + 0.45 * i / (kSmall - 1) : kPageSetLargeScales[i - kSmall];
}

bool BenchPageSet(const std::string& folder, int rounds) {
  struct Made {
    std::string path;
    std::size_t body_size;
    std::vector<Image> images;
  };
  std::vector<Made> set;
  for (int i = 0; i < kPageSetMaps; ++i) {
    const double scale = PageSetScale(i);
    MapShape shape = kShapes[0];
    shape.body_size = static_cast<std::size_t>(static_cast<double>(shape.body_size) * scale);
    for (std::size_t& size : shape.image_sizes)
      size = static_cast<std::size_t>(static_cast<double>(size) * scale);
    shape.all_webp = i % 2 == 0;
    char name[32];
    std::snprintf(name, sizeof name, "Set %02d", i + 1);
    Made made{folder + "/" + name + ".Map.Gbx", shape.body_size, {}};
    std::uint32_t planted = 0;
    const Bytes body = MakeBody(shape, &made.images, &planted, 0x9E3779B97F4A7C15u + 7919u * i);
    if (!map_builder::WriteFile(made.path, map_builder::BuildMapFromDataSection(
                                               map_builder::CompressLzo1x(body),
                                               static_cast<std::uint32_t>(body.size())))) {
      std::fprintf(stderr, "cannot write %s\n", made.path.c_str());
      return false;
    }
    std::printf("page-set map: %s\n", made.path.c_str());
    set.push_back(std::move(made));
  }
  bool all = true;
  for (int i = kPageSetMaps - 3; i < kPageSetMaps; ++i) {
    const Made& made = set[static_cast<std::size_t>(i)];
    const std::string base = made.path.substr(0, made.path.size() - 8);
    std::vector<std::string> suffixes;
    for (const Image& image : made.images) suffixes.push_back(image.suffix);
    const std::u16string path = platform::DecodeNativeText(made.path.data(), made.path.size());
    std::vector<double> times;
    for (int round = 0; round <= rounds; ++round) {
      RemoveImages(base, suffixes);
      const auto start = std::chrono::steady_clock::now();
      all = ExtractMap(path.c_str()) && all;
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    all = ImagesMatch(base, made.images) && all;
    RemoveImages(base, suffixes);
    times.erase(times.begin());
    std::printf("native-ms %.4f %.4f %s\n", Median(times) * 1e3,
                *std::min_element(times.begin(), times.end()) * 1e3, made.path.c_str());
  }
  return all;
}

// Players' sets, for bench/page-bench.mjs: maps shaped like the real-size
// one (three images each) at the sizes players' maps have. FOLDER/real
// holds 34 maps whose files run from 31 KB to 3.4 MB through the quartiles
// of a set of real maps (0.56, 1.06 and 1.87 MB), spaced evenly on a log
// scale between them; FOLDER/small holds 40 maps of 30 to 300 KB, the same
// way. Each map is written once; the page's benchmark copies them.
struct SizePoint {
  double at;     // 0 for the smallest map, 1 for the largest
  double bytes;  // its file's size
};

double SizeAt(const SizePoint* points, std::size_t count, double at) {
  for (std::size_t i = 1; i < count; ++i) {
    if (at <= points[i].at) {
      const double part = (at - points[i - 1].at) / (points[i].at - points[i - 1].at);
      return points[i - 1].bytes * std::pow(points[i].bytes / points[i - 1].bytes, part);
    }
  }
  return points[count - 1].bytes;
}

bool WritePlayerSet(const std::string& folder, const SizePoint* points, std::size_t count, int maps,
                    std::uint64_t seed) {
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "cannot make %s\n", folder.c_str());
    return false;
  }
  for (int i = 0; i < maps; ++i) {
    const double wanted = SizeAt(points, count, maps == 1 ? 0 : i / double(maps - 1));
    char name[32];
    std::snprintf(name, sizeof name, "/Player %02d.Map.Gbx", i + 1);
    const std::string path = folder + name;
    // The real-size map scaled until its file is within 2 % of the size
    // wanted (a body's data section does not shrink quite in proportion).
    double scale = wanted / 3'100'000;
    for (int attempt = 0; attempt < 8; ++attempt) {
      MapShape shape = kShapes[0];
      shape.body_size = static_cast<std::size_t>(static_cast<double>(shape.body_size) * scale);
      shape.image_sizes.resize(3);
      for (std::size_t& size : shape.image_sizes)
        size =
            std::max<std::size_t>(64, static_cast<std::size_t>(static_cast<double>(size) * scale));
      shape.all_webp = i % 2 == 0;
      std::vector<Image> images;
      std::uint32_t planted = 0;
      const Bytes body =
          MakeBody(shape, &images, &planted, seed + 7919u * static_cast<std::uint64_t>(i));
      const Bytes map = map_builder::BuildMapFromDataSection(
          map_builder::CompressLzo1x(body), static_cast<std::uint32_t>(body.size()));
      if (!map_builder::WriteFile(path, map)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
      }
      const double got = static_cast<double>(map.size());
      if (std::fabs(got / wanted - 1) < 0.02) break;
      scale *= wanted / got;
    }
    std::printf("player-set map: %s\n", path.c_str());
  }
  return true;
}

bool BenchPlayerSets(const std::string& folder) {
  constexpr SizePoint kReal[] = {
      {0, 31'000}, {0.25, 560'000}, {0.5, 1'060'000}, {0.75, 1'870'000}, {1, 3'400'000}};
  constexpr SizePoint kSmall[] = {{0, 30'000}, {1, 300'000}};
  return WritePlayerSet(folder + "/real", kReal, std::size(kReal), 34, 0x51ED270B27E9A0C5u) &&
         WritePlayerSet(folder + "/small", kSmall, std::size(kSmall), 40, 0x2545F4914F6CDD1Du);
}

// Start-up: the tool on a path where nothing exists, in turn with a C
// program that does the same. True when the target is met.
bool BenchStartUp(const std::string& tool_path, const std::string& folder, int rounds) {
  constexpr double kTarget = 1.2;
  const std::string missing = folder + "/Missing.Map.Gbx";
  const std::string err_path = folder + "/start.stderr";
  unlink(missing.c_str());
  const std::vector<std::string> tool = {tool_path, missing};
  const std::vector<std::string> bare = {QUORVEX_BENCH_BARE_START, missing};
  std::vector<double> tool_times, bare_times, ratios;
  for (int round = -10; round < rounds * 20; ++round) {
    // Both end with status 1, the tool's for a map it could not extract.
    const Run t = RunExpecting(tool, err_path, 1);
    const Run b = RunExpecting(bare, err_path, 1);
    if (round < 0) continue;  // the first rounds warm the caches
    tool_times.push_back(t.seconds);
    bare_times.push_back(b.seconds);
    ratios.push_back(t.seconds / b.seconds);
  }
  unlink(err_path.c_str());
  const double ratio = Median(ratios);
  std::printf(
      "start-up of %s, on a missing file (medians of %zu): tool %.3f ms, C program %.3f ms, "
      "median time ratio %.3f (target <= %.2f)\n",
      tool_path.c_str(), ratios.size(), Median(tool_times) * 1e3, Median(bare_times) * 1e3, ratio,
      kTarget);
  return ratio <= kTarget;
}

// A library, as users give it to one call: many maps of real size beside
// each other. Two sets, each a map copied under names of its own (copies,
// not links: the tool does a file given twice under one set of image names
// once):
//   - 10,000 copies of a map of about 300 KB, most of it its three images
//     (45 to 105 KB; a body of 425 KB): the call with -l against cat of the
//     same files, and the call with -d into a fresh folder against cp of
//     the images it writes; beside them the floor, decompressing the 10,000
//     data sections in this process;
//   - 30,000 copies of a map of about 30 KB (three images of 2 to 6 KB),
//     beside each other: the call that writes their images against the same
//     call again, over the images it wrote, and again with -n.
// Each form is run `rounds` times (medians), the sides in turn; with
// `before`, another build of the tool runs beside this one on every form.
struct LibrarySet {
  std::string folder;
  std::vector<std::string> maps;
  std::vector<Image> images;          // of each map
  std::vector<std::string> suffixes;  // the images' names after the base name
  std::vector<std::size_t> sizes;     // and their sizes
  std::size_t map_bytes = 0;
  Bytes compressed;  // the data section
  std::size_t body_bytes = 0;
};

bool WriteLibrarySet(const std::string& folder, const MapShape& shape, std::size_t copies,
                     LibrarySet* set) {
  set->folder = folder;
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  std::uint32_t planted = 0;
  const Bytes body = MakeBody(shape, &set->images, &planted);
  for (const Image& image : set->images) {
    set->suffixes.push_back(image.suffix);
    set->sizes.push_back(image.bytes.size());
  }
  set->compressed = map_builder::CompressLzo1x(body);
  set->body_bytes = body.size();
  const Bytes map = map_builder::BuildMapFromDataSection(set->compressed,
                                                         static_cast<std::uint32_t>(body.size()));
  set->map_bytes = map.size();
  for (std::size_t i = 0; i < copies; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%s%05zu.Map.Gbx", shape.name, i);
    set->maps.push_back(folder + name);
    if (!map_builder::WriteFile(set->maps.back(), map)) return false;
  }
  return true;
}

// The images of every map of `set`, beside it or in `out`, complete.
bool LibraryImagesThere(const LibrarySet& set, const std::string& out = "") {
  for (const std::string& map : set.maps) {
    std::string base = map.substr(0, map.size() - std::strlen(".Map.Gbx"));
    if (!out.empty()) base = out + base.substr(base.rfind('/'));
    if (!ImagesComplete(base, set.suffixes, set.sizes)) return false;
  }
  return true;
}

void RemoveLibraryImages(const LibrarySet& set) {
  for (const std::string& map : set.maps) {
    RemoveImages(map.substr(0, map.size() - std::strlen(".Map.Gbx")), set.suffixes);
  }
}

// Runs `command`, which must exit with 0 and print nothing on standard
// error; its standard output goes to /dev/null.
double TimedRun(const std::vector<std::string>& command, const std::string& err_path, bool* ok) {
  const CommandRun run = RunCommand(command, err_path, "/dev/null");
  if (!run.exited || run.status != 0 || !run.quiet) {
    std::fprintf(stderr, "%s failed (status %d)\n", command[0].c_str(), run.status);
    *ok = false;
  }
  return run.seconds;
}

std::vector<std::string> Command(std::vector<std::string> front,
                                 const std::vector<std::string>& maps) {
  front.insert(front.end(), maps.begin(), maps.end());
  return front;
}

void RemoveFolder(const std::string& folder) {
  std::string command = "rm -rf '" + folder + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
}

bool BenchLibrary(const std::string& work, int rounds, const char* before) {
  std::vector<std::pair<const char*, std::string>> tools = {{"now", QUORVEX_BENCH_TOOL}};
  if (before != nullptr) tools.insert(tools.begin(), {"before", before});
  const std::string err_path = work + "/library.stderr";
  bool ok = true;
  bool met = true;

  const MapShape copy_shape = {"library", "L", 425'000, {45'000, 75'000, 105'000}, false, 1, 0, 0};
  LibrarySet copies;
  if (!WriteLibrarySet(work + "/library", copy_shape, 10'000, &copies)) {
    std::fprintf(stderr, "cannot write the library in %s\n", work.c_str());
    return false;
  }
  std::size_t image_bytes = 0;
  for (const Image& image : copies.images) image_bytes += image.bytes.size();
  std::printf(
      "library: %zu copies of a map of %zu KB (a body of %zu KB, %zu images, %zu KB), medians "
      "of %d\n",
      copies.maps.size(), copies.map_bytes / 1000, copy_shape.body_size / 1000,
      copies.images.size(), image_bytes / 1000, rounds);
  // The images the call writes, once, for cp to copy.
  const std::string written = work + "/library-images";
  RemoveFolder(written);
  mkdir(written.c_str(), 0755);
  TimedRun(Command({QUORVEX_BENCH_TOOL, "-d", written}, copies.maps), err_path, &ok);
  ok = ok && LibraryImagesThere(copies, written);
  std::vector<double> cat_times, cp_times;
  std::vector<std::vector<double>> list_times(tools.size()), out_times(tools.size());
  const std::string out = work + "/library-out";
  for (int round = -1; round < rounds; ++round) {
    const double cat = TimedRun(Command({"cat"}, copies.maps), err_path, &ok);
    RemoveFolder(out);
    const double cp = TimedRun({"cp", "-r", written, out}, err_path, &ok);
    if (round >= 0) {
      cat_times.push_back(cat);
      cp_times.push_back(cp);
    }
    for (std::size_t t = 0; t < tools.size(); ++t) {
      const double listed = TimedRun(Command({tools[t].second, "-l"}, copies.maps), err_path, &ok);
      RemoveFolder(out);
      mkdir(out.c_str(), 0755);
      const double extracted =
          TimedRun(Command({tools[t].second, "-d", out}, copies.maps), err_path, &ok);
      ok = ok && LibraryImagesThere(copies, out);
      if (round < 0) continue;  // the first round warms the page cache
      list_times[t].push_back(listed);
      out_times[t].push_back(extracted);
    }
  }
  RemoveFolder(out);
  RemoveFolder(written);
  const double cat = Median(cat_times);
  const double cp = Median(cp_times);
  // The floor: the data sections decompressed in this process, into memory
  // that is faulted in already.
  std::vector<unsigned char> body(copies.body_bytes);
  lzo_init();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < copies.maps.size(); ++i) {
    lzo_uint produced = body.size();
    if (lzo1x_decompress_safe(copies.compressed.data(), copies.compressed.size(), body.data(),
                              &produced, nullptr) != LZO_E_OK) {
      ok = false;
    }
  }
  const double floor =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "  cat of the maps: %.3f s; cp -r of the %zu images the call writes: %.3f s; the "
      "decompression alone, in this process: %.3f s\n",
      cat, copies.maps.size() * copies.images.size(), cp, floor);
  for (std::size_t t = 0; t < tools.size(); ++t) {
    const double listed = Median(list_times[t]);
    const double extracted = Median(out_times[t]);
    std::printf(
        "  %-6s -l: %.3f s = %.2f x cat (target <= 1.2); -d into a fresh folder: %.3f s "
        "= %.2f x cp (target <= 1.8)\n",
        tools[t].first, listed, listed / cat, extracted, extracted / cp);
    if (t + 1 == tools.size()) met = listed / cat <= 1.2 && extracted / cp <= 1.8;
  }
  RemoveFolder(copies.folder);

  const MapShape small_shape = {"small", "S", 60'000, {2'000, 4'000, 6'000}, false, 1, 0, 0};
  LibrarySet small;
  if (!WriteLibrarySet(work + "/library-small", small_shape, 30'000, &small)) {
    std::fprintf(stderr, "cannot write the small maps in %s\n", work.c_str());
    return false;
  }
  std::printf("library: %zu maps of %zu KB beside each other, %zu images each, medians of %d\n",
              small.maps.size(), small.map_bytes / 1000, small.images.size(), rounds);
  std::vector<std::vector<double>> first_times(tools.size()), again_times(tools.size()),
      kept_times(tools.size());
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t t = 0; t < tools.size(); ++t) {
      RemoveLibraryImages(small);
      const double first = TimedRun(Command({tools[t].second}, small.maps), err_path, &ok);
      const double again = TimedRun(Command({tools[t].second}, small.maps), err_path, &ok);
      const double kept = TimedRun(Command({tools[t].second, "-n"}, small.maps), err_path, &ok);
      ok = ok && LibraryImagesThere(small);
      if (round < 0) continue;
      first_times[t].push_back(first);
      again_times[t].push_back(again);
      kept_times[t].push_back(kept);
    }
  }
  for (std::size_t t = 0; t < tools.size(); ++t) {
    const double first = Median(first_times[t]);
    const double again = Median(again_times[t]);
    const double kept = Median(kept_times[t]);
    std::printf(
        "  %-6s first call %.3f s; the same call again over its images %.3f s = %.2f x "
        "(target <= 1.3); again with -n %.3f s = %.2f x\n",
        tools[t].first, first, again, again / first, kept, kept / first);
    if (t + 1 == tools.size()) met = met && again / first <= 1.3;
  }
  RemoveFolder(small.folder);
  unlink(err_path.c_str());
  std::printf("  every run: %s\n",
              ok ? "exit status 0, nothing printed, every image written" : "FAILED");
  return ok && met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--player-sets") == 0) {
    return BenchPlayerSets(argv[2]) ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--page-set") == 0) {
    return BenchPageSet(argv[2], argc > 3 ? std::atoi(argv[3]) : 20) ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--library") == 0) {
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    return BenchLibrary(argv[2], rounds, argc > 4 ? argv[4] : nullptr) ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--in-process") == 0) {
    return BenchInProcess(argv[2], argc > 3 ? std::atoi(argv[3]) : 20) ? 0 : 1;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--start-up") == 0) {
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 9;
    return BenchStartUp(argv[2], argv[3], rounds) ? 0 : 1;
  }
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: %s WORK_FOLDER [ROUNDS]\n       %s --start-up TOOL WORK_FOLDER [ROUNDS]\n"
                 "       %s --in-process WORK_FOLDER [ROUNDS]\n"
                 "       %s --page-set WORK_FOLDER [ROUNDS]\n"
                 "       %s --player-sets WORK_FOLDER\n"
                 "       %s --library WORK_FOLDER [ROUNDS [BEFORE_TOOL]]\n",
                 argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  bool met = BenchStartUp(QUORVEX_BENCH_TOOL, folder, rounds);
  for (const MapShape& shape : kShapes) met = BenchMap(folder, shape, rounds) && met;
  met = BenchManyMaps(folder, rounds) && met;
  std::printf("%s\n", met ? "all targets met" : "TARGET MISSED");
  return met ? 0 : 1;
}
