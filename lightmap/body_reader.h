// Bounds-checked reading of the decompressed body.
//
// Every read first checks that its bytes lie inside the body; a read that
// does not fit returns false and leaves the position where it was. The checks
// compare against what remains, so they cannot overflow.
#pragma once

#include <cstdint>

#include "map/little_endian.h"
#include "map/map_body.h"

struct BodyReader {
  MapBody body;
  std::uint32_t position;  // always <= body.length

  std::uint32_t remaining() const { return body.length - position; }

  bool ReadU32LittleEndian(std::uint32_t* value) {
    if (4 > remaining()) return false;
    *value = LoadU32LittleEndian(body.bytes + position);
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
