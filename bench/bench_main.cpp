// quorvex-bench: the tool's whole run against the bare work on a large map.
//
//   quorvex-bench WORK_FOLDER [ROUNDS]
//
// Makes a map whose body is 256 MiB of mostly compressible data with
// incompressible stretches, followed by a version 8 lightmap chunk of 100
// entries, each holding one image of about 1 MiB. Then runs the tool and
// bare-extract in turn, ROUNDS times each (default 9), and prints the median
// time ratio and the tool's peak memory, and how fast the chunk search runs.
// Exits 1 if a target is missed.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "lightmap/lightmap_chunk.h"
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

Bytes MakeBody(std::uint32_t* chunk_position) {
  Random random{0x9E3779B97F4A7C15u};
  Bytes body(256 * kMiB);
  // Seven of every eight MiB repeat short records with a counter in them;
  // every eighth is random.
  for (std::size_t block = 0; block < 256; ++block) {
    std::uint8_t* out = body.data() + block * kMiB;
    if (block % 8 == 7) {
      random.Fill(out, kMiB);
      continue;
    }
    for (std::size_t i = 0; i < kMiB; i += 64) {
      for (std::size_t j = 0; j < 64; ++j)
        out[i + j] = static_cast<std::uint8_t>("block-data:"[j % 11] + (j == 20 ? i >> 6 : 0));
    }
  }
  std::vector<Bytes> records;
  for (int entry = 0; entry < 100; ++entry) {
    Bytes image(kMiB + static_cast<std::size_t>(entry) * 997);
    random.Fill(image.data(), image.size());
    if (entry % 2 == 0) {
      image[0] = 0xFF;
      image[1] = 0xD8;
    } else {
      std::copy_n("RIFF", 4, image.begin());
    }
    records.push_back(std::move(image));
    records.emplace_back();
    records.emplace_back();
  }
  RemoveChunkIds(&body);
  for (Bytes& record : records) RemoveChunkIds(&record);
  *chunk_position = static_cast<std::uint32_t>(body.size() + 3);
  body.insert(body.end(), {'e', 'n', 'd'});
  AppendBytes(&body, map_builder::BuildLightMapChunk(records));
  return body;
}

struct Run {
  double seconds;
  long peak_kib;
};

Run RunCommand(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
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
  return {seconds, usage.ru_maxrss};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::optional<std::uint32_t> BytewiseSearch(const Bytes& body) {
  for (std::size_t i = 0; i + 4 <= body.size(); ++i) {
    if (body[i] == 0x3D && body[i + 1] == 0x30 && body[i + 2] == 0x04 && body[i + 3] == 0x03) {
      return static_cast<std::uint32_t>(i);
    }
  }
  return std::nullopt;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::string map = folder + "/Big.Map.Gbx";
  const std::string base = folder + "/Big";

  std::size_t body_size = 0;
  std::size_t section_size = 0;
  bool same = false;
  {
    std::uint32_t planted = 0;
    Bytes body = MakeBody(&planted);
    Bytes section = map_builder::CompressLzo1x(body);
    body_size = body.size();
    section_size = section.size();
    if (!map_builder::WriteFile(map, map_builder::BuildMapFromDataSection(
                                         section, static_cast<std::uint32_t>(body_size)))) {
      std::fprintf(stderr, "cannot write %s\n", map.c_str());
      return 2;
    }
    std::printf("map: body %.1f MiB, data section %.1f MiB, 100 images of about 1 MiB\n",
                static_cast<double>(body_size) / kMiB, static_cast<double>(section_size) / kMiB);

    // The chunk search, on the body in memory.
    const MapBody view{body.data(), static_cast<std::uint32_t>(body_size)};
    std::uint32_t found = 0;
    std::optional<std::uint32_t> bytewise;
    const double search = BestSeconds(5, [&] { FindLightMapChunkId(view, &found); });
    const double bytewise_seconds = BestSeconds(3, [&] { bytewise = BytewiseSearch(body); });
    const double scanned_gb = static_cast<double>(planted) / 1e9;
    same = bytewise.has_value() && *bytewise == found && found == planted;
    std::printf(
        "chunk search: %.2f GB/s (byte-at-a-time pass: %.2f GB/s), same first occurrence: %s\n",
        scanned_gb / search, scanned_gb / bytewise_seconds, same ? "yes" : "NO");
  }
  // The buffers are gone before any child starts: a child's peak memory
  // counts what it shared with this process when it was forked.
  malloc_trim(0);

  // The whole run, alternating with the bare work.
  const std::vector<std::string> tool = {QUORVEX_BENCH_TOOL, map};
  const std::vector<std::string> bare = {QUORVEX_BENCH_BARE, map, base};
  RunCommand(tool);
  RunCommand(bare);
  std::vector<double> tool_times, bare_times, ratios;
  long peak_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    const Run t = RunCommand(tool);
    const Run b = RunCommand(bare);
    tool_times.push_back(t.seconds);
    bare_times.push_back(b.seconds);
    ratios.push_back(t.seconds / b.seconds);
    peak_kib = std::max(peak_kib, t.peak_kib);
  }
  const double ratio = Median(ratios);
  const double budget_mib = static_cast<double>(section_size + body_size) / kMiB + 4;
  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  std::printf(
      "whole run: tool %.3f s, bare work %.3f s (medians of %d), median time ratio %.3f (target <= "
      "1.05)\n",
      Median(tool_times), Median(bare_times), rounds, ratio);
  std::printf("peak memory: %.1f MiB (target <= compressed + uncompressed + 4 MiB = %.1f MiB)\n",
              peak_mib, budget_mib);
  const bool met = same && ratio <= 1.05 && peak_mib <= budget_mib;
  std::printf("%s\n", met ? "all targets met" : "TARGET MISSED");
  return met ? 0 : 1;
}
