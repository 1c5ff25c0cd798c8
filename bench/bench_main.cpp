// quorvex-bench: the tool's whole run against the bare work, on a map of the
// size players share and on a large one.
//
//   quorvex-bench WORK_FOLDER [ROUNDS]
//
// Each map's body is mostly compressible data with incompressible stretches,
// followed by a version 8 lightmap chunk:
//   - real size: a body of about 8 MB, with 10 images of about 100 KiB;
//   - large: a body of 256 MiB and more, with 100 images of about 1 MiB.
// For each map it measures the decompression alone, in this process, into a
// buffer that is already faulted in: the floor under any run. Then it runs
// the tool and bare-extract in turn, ROUNDS times each (default 9; four times
// as many on the small map), and prints the median time ratio, the tool's
// time as a multiple of the floor, its peak memory, and how fast the chunk
// search runs. Every run of the tool must print nothing and write every image.
// Then one call with 100 maps of mixed sizes against 100 calls with one map
// each (bench/many_maps.cpp).
// Exits 1 if a target is missed.
#include <fcntl.h>
#include <lzo1x.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/many_maps.h"
#include "lightmap/lightmap_chunk.h"
#include "lightmap/lightmap_image.h"
#include "map/map_body.h"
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
  std::size_t blocks;      // of 1 MiB each, every eighth random
  int images;              // one per entry, then two empty records
  std::size_t image_size;  // the first image's; each next one 997 bytes more
  int rounds_factor;       // short runs get more rounds
  double ratio_target;
};

const MapShape kShapes[] = {
    {"real size", 7, 10, 100 * 1024, 4, 0.85},
    {"large", 256, 100, kMiB, 1, 0.85},
};

struct Image {
  std::string suffix;  // ".LightMapN.ext"
  Bytes bytes;
};

Bytes MakeBody(const MapShape& shape, std::vector<Image>* images, std::uint32_t* chunk_position) {
  Random random{0x9E3779B97F4A7C15u};
  Bytes body(shape.blocks * kMiB);
  // Seven of every eight MiB repeat short records with a counter in them;
  // every eighth is random.
  for (std::size_t block = 0; block < shape.blocks; ++block) {
    std::uint8_t* out = body.data() + block * kMiB;
    if (block % 8 == 5) {
      random.Fill(out, kMiB);
      continue;
    }
    for (std::size_t i = 0; i < kMiB; i += 64) {
      for (std::size_t j = 0; j < 64; ++j)
        out[i + j] = static_cast<std::uint8_t>("block-data:"[j % 11] + (j == 20 ? i >> 6 : 0));
    }
  }
  std::vector<Bytes> records;
  for (int entry = 0; entry < shape.images; ++entry) {
    Bytes image(shape.image_size + static_cast<std::size_t>(entry) * 997);
    random.Fill(image.data(), image.size());
    if (entry % 2 == 0) {
      image[0] = 0xFF;
      image[1] = 0xD8;
    } else {
      std::copy_n("RIFF", 4, image.begin());
    }
    RemoveChunkIds(&image);
    records.push_back(image);
    records.emplace_back();
    records.emplace_back();
    std::string suffix = ".LightMap" + std::to_string(entry + 1);
    for (const char16_t* e = ImageExtension(image.data(), static_cast<std::uint32_t>(image.size()));
         *e != 0; ++e)
      suffix += static_cast<char>(*e);
    images->push_back({suffix, std::move(image)});
  }
  RemoveChunkIds(&body);
  *chunk_position = static_cast<std::uint32_t>(body.size() + 3);
  body.insert(body.end(), {'e', 'n', 'd'});
  AppendBytes(&body, map_builder::BuildLightMapChunk(records));
  return body;
}

struct Run {
  double seconds;
  long peak_kib;
  bool quiet;  // printed nothing on standard error
};

Run RunCommand(const std::vector<std::string>& command, const std::string& err_path) {
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(2);
  }
  struct stat err_info {};
  const bool quiet = stat(err_path.c_str(), &err_info) == 0 && err_info.st_size == 0;
  return {seconds, usage.ru_maxrss, quiet};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

// Every image under `base` is there and of its size.
bool ImagesComplete(const std::string& base, const std::vector<std::string>& suffixes,
                    const std::vector<std::size_t>& sizes) {
  for (std::size_t i = 0; i < suffixes.size(); ++i) {
    struct stat info {};
    if (stat((base + suffixes[i]).c_str(), &info) != 0 ||
        static_cast<std::size_t>(info.st_size) != sizes[i])
      return false;
  }
  return true;
}

// Every image under `base` holds exactly its bytes.
bool ImagesMatch(const std::string& base, const std::vector<Image>& images) {
  for (const Image& image : images) {
    Bytes stored;
    if (!map_builder::ReadFile(base + image.suffix, &stored) || stored != image.bytes) return false;
  }
  return true;
}

void RemoveImages(const std::string& base, const std::vector<std::string>& suffixes) {
  for (const std::string& suffix : suffixes) unlink((base + suffix).c_str());
}

// One map: its build, the floor, the search, and the rounds. True when every
// target is met.
bool BenchMap(const std::string& folder, const MapShape& shape, int rounds) {
  const std::string name = std::string(shape.label) == "large" ? "Big" : "Track";
  const std::string map = folder + "/" + name + ".Map.Gbx";
  const std::string tool_base = folder + "/" + name;
  const std::string bare_base = folder + "/" + name + "-bare";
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
    std::printf("%s map: body %.1f MiB, data section %.1f MiB, %zu images, %.1f MiB in all\n",
                shape.label, static_cast<double>(body_size) / kMiB,
                static_cast<double>(section_size) / kMiB, images.size(),
                static_cast<double>(image_bytes) / kMiB);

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
    const double bytewise_seconds = BestSeconds(3, [&] { bytewise = map_builder::FirstChunkIdBytewise(body); });
    const double scanned_gb = static_cast<double>(planted) / 1e9;
    same = decompressed && bytewise.has_value() && *bytewise == found && found == planted;
    std::printf(
        "  chunk search: %.2f GB/s (byte-at-a-time pass: %.2f GB/s), same first occurrence: %s\n",
        scanned_gb / search, scanned_gb / bytewise_seconds, same ? "yes" : "NO");

    // One run of the tool, its images checked byte for byte.
    RemoveImages(tool_base, suffixes);
    const Run check = RunCommand({QUORVEX_BENCH_TOOL, map}, err_path);
    verified = check.quiet && ImagesMatch(tool_base, images);
    std::printf("  check run: %s\n", verified ? "every image written, nothing printed"
                                              : "IMAGES MISSING OR MESSAGES PRINTED");
  }
  // The buffers are gone before any timed child starts: a child's peak
  // memory counts what it shared with this process when it was forked.
  malloc_trim(0);

  // The whole run, alternating with the bare work. Each starts without its
  // images, so both create every file afresh.
  const std::vector<std::string> tool = {QUORVEX_BENCH_TOOL, map};
  const std::vector<std::string> bare = {QUORVEX_BENCH_BARE, map, bare_base};
  std::vector<double> tool_times, bare_times, ratios;
  long peak_kib = 0;
  bool every_run_complete = true;
  for (int round = -1; round < rounds * shape.rounds_factor; ++round) {
    RemoveImages(tool_base, suffixes);
    RemoveImages(bare_base, suffixes);
    const Run t = RunCommand(tool, err_path);
    every_run_complete =
        every_run_complete && t.quiet && ImagesComplete(tool_base, suffixes, sizes);
    const Run b = RunCommand(bare, err_path);
    if (round < 0) continue;  // the first round warms the page cache
    tool_times.push_back(t.seconds);
    bare_times.push_back(b.seconds);
    ratios.push_back(t.seconds / b.seconds);
    peak_kib = std::max(peak_kib, t.peak_kib);
  }
  RemoveImages(tool_base, suffixes);
  RemoveImages(bare_base, suffixes);
  unlink(err_path.c_str());

  const double ratio = Median(ratios);
  const double tool_median = Median(tool_times);
  const double budget_mib = static_cast<double>(section_size + body_size) / kMiB + 4;
  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  std::printf("  decompression alone (into faulted-in memory): %.4f s; tool = %.2f x that\n",
              floor_seconds, tool_median / floor_seconds);
  std::printf(
      "  whole run: tool %.4f s, bare work %.4f s (medians of %zu), median time ratio %.3f "
      "(target <= %.2f)\n",
      tool_median, Median(bare_times), ratios.size(), ratio, shape.ratio_target);
  std::printf("  every timed run of the tool: %s\n",
              every_run_complete ? "printed nothing, wrote every image" : "FAILED");
  std::printf("  peak memory: %.1f MiB (target <= compressed + uncompressed + 4 MiB = %.1f MiB)\n",
              peak_mib, budget_mib);
  return same && verified && every_run_complete && ratio <= shape.ratio_target &&
         peak_mib <= budget_mib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  bool met = true;
  for (const MapShape& shape : kShapes) met = BenchMap(folder, shape, rounds) && met;
  met = BenchManyMaps(folder, rounds) && met;
  std::printf("%s\n", met ? "all targets met" : "TARGET MISSED");
  return met ? 0 : 1;
}
