// The backend's blocks: zero-filled whatever their size, large ones advised
// for huge pages included, and given back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/platform.h"

namespace {

TEST(Allocation, BlocksAreZeroFilledAndGivenBack) {
  // Below and above the size from which huge pages are asked for, and one
  // that ends inside a 2 MiB page.
  for (const std::uint32_t size : {1u, (4u << 20) - 1, 4u << 20, (6u << 20) + 123}) {
    auto* block = static_cast<unsigned char*>(platform::AllocateZeroed(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char b) { return b == 0; })) << size;
    std::memset(block, 0xA5, size);  // the whole block is writable
    platform::FreeBlock(block);
  }
  EXPECT_EQ(platform::AllocateZeroed(0), nullptr);
}

}  // namespace
