// The format's numbers: unsigned 32-bit, little-endian, at any byte position.
#pragma once

#include <cstdint>

inline std::uint32_t LoadU32LittleEndian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
