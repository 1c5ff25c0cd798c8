// Bounds-checked reading of the decompressed body.
//
// Every read first checks that its bytes lie inside the body; a read that
// does not fit returns false and leaves the position where it was. The checks
// compare against what remains, so they cannot overflow.
#pragma once

#include <cstdint>

#include "map/map_body.h"

struct BodyReader {
  MapBody body;
  std::uint32_t position;  // always <= body.length

  std::uint32_t remaining() const { return body.length - position; }

  bool ReadU32LittleEndian(std::uint32_t* value) {
    if (4 > remaining()) return false;
    const std::uint8_t* p = body.bytes + position;
    *value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    position += 4;
    return true;
  }

  // Hands out `count` bytes in place, without copying.
  bool ReadSpan(std::uint32_t count, const std::uint8_t** bytes) {
    if (count > remaining()) return false;
    *bytes = body.bytes + position;
    position += count;
    return true;
  }
};
