/*
 * Writes a repeatable set of 100 map files and records the paths and sizes of each. WriteMapSet
 * has WriteOne fill a body of BodySize bytes, append a lightmap chunk with three images and
 * compress the whole. Sizes and seeds follow from the map number alone, so MapSetBodyBytes needs
 * no files.
 */
#include "tools/map_set.h"

#include <cstdint>
#include <utility>

#include "tools/map_builder.h"

namespace map_builder {
namespace {

constexpr std::size_t kKiB = 1u << 10;
constexpr std::size_t kMiB = 1u << 20;
constexpr int kMaps = 100;

std::size_t BodySize(int map) {
  if (map == kMaps - 1) return 16 * kMiB;
  if (map % 10 == 0) return 8 * kMiB;
  // Map 1 gets 37 % 16 = 5 steps, so 256 + 5 * 128 = 896 KiB; the range is 256 to 2176 KiB.
  return 256 * kKiB + static_cast<std::size_t>(map * 37 % 16) * 128 * kKiB;
}

bool WriteOne(const std::string& folder, int map, SetMap* built) {
  const std::size_t size = BodySize(map);
  Bytes body(size - size / 8);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The repeated text compresses well; one byte in 64 holds the block number modulo 256. Where
    // that is 0x3D an 'm' follows, so the chunk id cannot occur here.
    body[i] = (i % 64 == 20) ? static_cast<std::uint8_t>(i >> 6)
                             : static_cast<std::uint8_t>("lightmap-data-ab"[i % 16]);
  }
  AppendBytes(&body, Filler(size / 8, static_cast<std::uint32_t>(map + 1)));

  built->base = folder + "/Map" + std::to_string(map);
  std::vector<Bytes> records;
  for (int image = 0; image < 3; ++image) {
    Bytes bytes = Filler(20 * kKiB + static_cast<std::size_t>((map * 7 + image) % 9) * 20 * kKiB,
                         static_cast<std::uint32_t>(map * 3 + image + 1000));
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    built->image_sizes.push_back(bytes.size());
    records.push_back(std::move(bytes));
  }
  AppendBytes(&body, BuildLightMapChunk(records));
  const Bytes section = CompressLzo1x(body);
  built->path = built->base + ".Map.Gbx";
  built->held = section.size() + body.size();
  return WriteFile(built->path,
                   BuildMapFromDataSection(section, static_cast<std::uint32_t>(body.size())));
}

}  // namespace

const std::vector<std::string> kSetImageSuffixes = {".LightMap1.jpg", ".LightMap2.jpg",
                                                    ".LightMap3.jpg"};

std::vector<SetMap> WriteMapSet(const std::string& folder) {
  std::vector<SetMap> maps(kMaps);
  for (int map = 0; map < kMaps; ++map) {
    // One failed write empties the result, but maps already written stay in the folder.
    if (!WriteOne(folder, map, &maps[static_cast<std::size_t>(map)])) return {};
  }
  return maps;
}

// Leaves out the lightmap chunks, which WriteOne appends beyond BodySize.
std::size_t MapSetBodyBytes() {
  std::size_t bytes = 0;
  for (int map = 0; map < kMaps; ++map) bytes += BodySize(map);
  return bytes;
}

}  // namespace map_builder
