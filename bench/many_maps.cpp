/*
 * Times one run of the tool over a whole set of maps against one run per map, and a listing run
 * against bare decompression. BenchManyMaps has the set written, then clears the images before
 * each of the three kinds of run, so whatever is found afterwards comes from that run. The bare
 * decompression is measured last, from the same map files, which are deleted only after it. The
 * verdict rests on the completeness checks, a successful decompression and the one call's peak
 * memory; the times are only printed.
 */
#include "bench/many_maps.h"

#include <lzo1x.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tools/map_builder.h"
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

// The tool with -l: it reads and decompresses every map and writes nothing
// but its listing.
Call RunListing(const std::vector<std::string>& maps, const std::string& err_path,
                const std::string& out_path) {
  std::vector<std::string> command = {QUORVEX_BENCH_TOOL, "-l"};
  command.insert(command.end(), maps.begin(), maps.end());
  const CommandRun run = RunCommand(command, err_path, out_path);
  return {run.seconds, run.peak_kib, run.exited && run.status == 0 && run.quiet};
}

// Reads four bytes, lowest first: 00 00 04 00 gives 0x40000, or 262144. The caller must make sure
// that at + 3 is inside the buffer. Each byte is widened before its shift, so a top byte of 0x80
// or more does not land in the sign bit of an int.
std::uint32_t U32At(const map_builder::Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Decompressing every map's data section in this process, files read
// beforehand and output buffers faulted in: the floor under a listing.
double DecompressionSeconds(const std::vector<SetMap>& maps) {
  double seconds = 0;
  lzo_init();
  for (const SetMap& map : maps) {
    map_builder::Bytes file;
    // With user_data 0 the last size field takes bytes 29 to 32 and the data starts at 33, hence
    // the least size. A result of -1 marks failure, which the caller's test for a positive time
    // turns into a missed target.
    if (!map_builder::ReadFile(map.path, &file) || file.size() < 33) return -1;
    const std::uint32_t user_data = U32At(file, 13);
    // The user data has a variable length and pushes back all that follows: with 100 bytes of it,
    // the body size is at 125, the compressed size at 129 and the data at 133.
    const std::uint32_t body_size = U32At(file, 25 + user_data);
    const std::uint32_t compressed = U32At(file, 29 + user_data);
    std::vector<unsigned char> body(body_size, 1);
    // Goes in as the room in the output buffer and comes back as the bytes written, so the
    // comparison below also catches a body that came out short.
    lzo_uint produced = body_size;
    const auto start = std::chrono::steady_clock::now();
    const int result = lzo1x_decompress_safe(file.data() + 33 + user_data, compressed, body.data(),
                                             &produced, nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != LZO_E_OK || produced != body_size) return -1;
  }
  return seconds;
}

std::size_t LinesIn(const std::string& path) {
  const std::string text = map_builder::ReadText(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool NoImageThere(const std::vector<SetMap>& maps) {
  for (const SetMap& map : maps) {
    for (const std::string& suffix : kSetImageSuffixes) {
      if (access((map.base + suffix).c_str(), F_OK) == 0) return false;
    }
  }
  return true;
}

// ImagesComplete pairs sizes with suffixes by index, so image_sizes must follow the order of
// kSetImageSuffixes.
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

// Needs rounds of at least 1, since the medians are taken over the timed rounds only. With 9, the
// loop makes ten passes and times nine.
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

  const std::string out_path = folder + "/many.stdout";
  std::vector<double> one_call_times, separate_times, listing_times;
  bool listed = true;
  long one_call_peak = 0;
  long separate_peak = 0;
  bool complete = true;
  for (int round = -1; round < rounds; ++round) {
    RemoveAllImages(maps);
    const Call one = RunTool(paths, err_path);
    // A failure in any round, the warming one included, stays recorded, while the remaining runs
    // still go on.
    complete = complete && one.clean && AllImagesThere(maps);

    RemoveAllImages(maps);
    double separate_seconds = 0;
    long peak = 0;
    // The calls run one after another, so their times add up, but their peak is the largest single
    // one and not a sum.
    for (const std::string& path : paths) {
      const Call call = RunTool({path}, err_path);
      complete = complete && call.clean;
      separate_seconds += call.seconds;
      peak = std::max(peak, call.peak_kib);
    }
    complete = complete && AllImagesThere(maps);

    RemoveAllImages(maps);
    const Call listing = RunListing(paths, err_path, out_path);
    // The listing must hold one line per image: 100 maps with three images each make 300.
    listed = listed && listing.clean && NoImageThere(maps) &&
             LinesIn(out_path) == maps.size() * kSetImageSuffixes.size();
    if (round < 0) continue;  // the first round warms the page cache
    listing_times.push_back(listing.seconds);
    one_call_times.push_back(one.seconds);
    separate_times.push_back(separate_seconds);
    one_call_peak = std::max(one_call_peak, one.peak_kib);
    separate_peak = std::max(separate_peak, peak);
  }
  // Reads the map files back, so it has to come before they are unlinked. Coming after the rounds,
  // its buffers do not count towards any child's peak memory.
  const double decompression = DecompressionSeconds(maps);
  RemoveAllImages(maps);
  for (const SetMap& map : maps) unlink(map.path.c_str());
  unlink(err_path.c_str());
  unlink(out_path.c_str());

  // The budget follows the largest single map, not the sum, however many maps the one call takes.
  // If that map holds 24 MiB, the limit is 28 MiB.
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
  std::printf(
      "  one call with -l (list only): %s; %.4f s (median of %zu), %.2f x the "
      "decompression alone in this process (%.4f s), %.2f x the extracting call\n",
      listed ? "exit status 0, nothing printed on standard error, one line per image, "
               "no image written"
             : "FAILED",
      Median(listing_times), listing_times.size(), Median(listing_times) / decompression,
      decompression, Median(listing_times) / Median(one_call_times));
  return complete && listed && decompression > 0 && one_call_mib <= budget_mib;
}
