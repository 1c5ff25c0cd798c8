// The set one call of the tool with many maps is measured on: 100 maps of
// mixed sizes, three JPEG images each. The benchmark times it; a test reads
// the call's peak memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace map_builder {

struct SetMap {
  std::string path;                      // FOLDER/MapN.Map.Gbx
  std::string base;                      // FOLDER/MapN: the images are base + kSetImageSuffixes
  std::vector<std::size_t> image_sizes;  // in the order of kSetImageSuffixes
  std::size_t held = 0;                  // compressed plus uncompressed size
};

extern const std::vector<std::string> kSetImageSuffixes;

// Every tenth map has a body of 8 MiB and the last one of 16 MiB; the rest
// are between 256 KiB and about 2 MiB. Most of a body compresses well, an
// eighth of it not. Writes them to `folder`; empty if one cannot be written.
std::vector<SetMap> WriteMapSet(const std::string& folder);

// The sum of the maps' body sizes.
std::size_t MapSetBodyBytes();

}  // namespace map_builder
