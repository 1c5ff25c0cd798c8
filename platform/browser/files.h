// The browser backend's files. A page has no file system: the map's bytes are
// handed in, and the map is the only file there is to read; each image the run
// creates is kept in memory, under its name, until it is taken back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Copies up to `count` bytes of the map from `position` into `buffer` and
// says how many it copied (fewer only at the map's end).
using MapReader = std::uint32_t (*)(std::uint64_t position, void* buffer, std::uint32_t count);

// Makes the map with this name and size the one file to read; its bytes come
// through `reader`. The images of an earlier map must have been given back.
void HandInMap(const PathChar* name, std::uint64_t size, MapReader reader);

// One image the run created: its name and its bytes, in the backend's memory.
struct HeldImage {
  std::u16string name;
  unsigned char* bytes = nullptr;
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;
};

// The images of the current map, in the order they were created.
const std::vector<HeldImage>& HeldImages();

// Gives back the images and forgets the map: nothing of it is held after.
void ReleaseHeldFiles();

}  // namespace platform
