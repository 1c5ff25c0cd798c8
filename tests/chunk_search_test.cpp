// The chunk search skips ahead with memchr; it must find exactly what a
// byte-at-a-time pass finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "lightmap/lightmap_chunk.h"
#include "map/map_body.h"
#include "tools/map_builder.h"

namespace {

std::optional<std::uint32_t> FastSearch(const std::vector<std::uint8_t>& body) {
  std::uint32_t position = 0;
  if (!FindLightMapChunkId(MapBody{body.data(), static_cast<std::uint32_t>(body.size())},
                           &position)) {
    return std::nullopt;
  }
  return position;
}

TEST(ChunkSearch, SameFirstOccurrenceAsABytewisePass) {
  // Bodies drawn from the id's own bytes, so that near misses (3D 30 04 at the
  // end, 3D 3D 30 04 03, ...) are everywhere.
  std::mt19937 random(12345);
  const std::uint8_t alphabet[] = {0x3D, 0x30, 0x04, 0x03, 0x00};
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> body(random() % 24);
    for (auto& byte : body) byte = alphabet[random() % 5];
    ASSERT_EQ(FastSearch(body), map_builder::FirstChunkIdBytewise(body)) << "round " << round;
  }
}

TEST(ChunkSearch, IdEndingExactlyAtTheBodysEnd) {
  const std::vector<std::uint8_t> body = {0x3D, 0x30, 0x04, 0x3D, 0x30, 0x04, 0x03};
  EXPECT_EQ(FastSearch(body), std::optional<std::uint32_t>(3));
  EXPECT_EQ(FastSearch({body.begin(), body.end() - 1}), std::nullopt);
}

}  // namespace
