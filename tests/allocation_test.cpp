// The backend's blocks: zero-filled whatever their size, large ones advised
// for huge pages included, and given back whole. The advice is read back from
// the kernel's own account of this process's memory.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/memory.h"

namespace {

using Range = std::pair<std::uintptr_t, std::uintptr_t>;  // [first, second)

constexpr std::uintptr_t kHuge = platform::kHugePageSize;

std::uintptr_t Address(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

// The parts of [window.first, window.second) that /proc/self/smaps marks as
// advised for huge pages (the "hg" flag), merged where they touch.
std::vector<Range> AdvisedWithin(Range window) {
  std::vector<Range> advised;
  std::ifstream smaps("/proc/self/smaps");
  Range mapping{0, 0};
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    const std::size_t dash = first.find('-');
    if (dash != std::string::npos && first.find(':') == std::string::npos) {
      mapping = {std::stoull(first.substr(0, dash), nullptr, 16),
                 std::stoull(first.substr(dash + 1), nullptr, 16)};
      continue;
    }
    if (first != "VmFlags:") continue;
    bool huge = false;
    for (std::string flag; fields >> flag;) huge = huge || flag == "hg";
    const std::uintptr_t from = std::max(mapping.first, window.first);
    const std::uintptr_t to = std::min(mapping.second, window.second);
    if (!huge || from >= to) continue;
    if (!advised.empty() && advised.back().second == from) {
      advised.back().second = to;
    } else {
      advised.push_back({from, to});
    }
  }
  return advised;
}

// Whether this kernel takes huge-page advice at all; if not, `*why` says so.
bool KernelTakesAdvice(std::string* why) {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!enabled) {
    *why = "the kernel has no transparent huge pages";
    return false;
  }
  return true;
}

std::uintptr_t RoundUp(std::uintptr_t value) {
  return (value + kHuge - 1) / kHuge * kHuge;
}
std::uintptr_t RoundDown(std::uintptr_t value) {
  return value / kHuge * kHuge;
}

TEST(Allocation, BlocksAreZeroFilledAndGivenBack) {
  // Below and above the size from which huge pages are asked for, one of
  // exactly a huge page, one of a real map's compressed section and one that
  // ends inside a 2 MiB page.
  for (const std::uint32_t size :
       {1u, (2u << 20) - 1, 2u << 20, 3u << 20, (4u << 20) - 1, (6u << 20) + 123}) {
    auto* block = static_cast<unsigned char*>(platform::AllocateZeroed(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char b) { return b == 0; })) << size;
    std::memset(block, 0xA5, size);  // the whole block is writable
    platform::FreeBlock(block);
  }
  EXPECT_EQ(platform::AllocateZeroed(0), nullptr);
}

TEST(Allocation, LargeBlockIsAlignedAndAdvisedUpToItsLastWholeHugePage) {
  std::string why;
  if (!KernelTakesAdvice(&why)) GTEST_SKIP() << why;
  for (const std::uint32_t size : {2u << 20, (3u << 20) + 5, (6u << 20) + 123}) {
    void* block = platform::AllocateZeroed(size);
    ASSERT_NE(block, nullptr);
    const std::uintptr_t start = Address(block);
    EXPECT_EQ(start % kHuge, 0u) << "a large block starts on a huge page";
    // From the block's start to past its last page, and a huge page beyond.
    const std::vector<Range> advised = AdvisedWithin({start, start + size + kHuge});
    const std::vector<Range> expected = {{start, RoundDown(start + size)}};
    EXPECT_EQ(advised, expected) << "block of " << size << " bytes";
    platform::FreeBlock(block);
  }
  void* small = platform::AllocateZeroed((2u << 20) - 1);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(AdvisedWithin({Address(small), Address(small) + (2u << 20)}), std::vector<Range>{})
      << "a block smaller than a huge page is not advised";
  platform::FreeBlock(small);
}

TEST(Allocation, AdviceCoversOnlyTheWholeHugePagesInsideARange) {
  // A block that starts anywhere, as one from calloc does: only the huge
  // pages wholly inside it are advised, none that sticks out at either end.
  std::string why;
  if (!KernelTakesAdvice(&why)) GTEST_SKIP() << why;
  struct Case {
    std::uintptr_t offset;  // from a huge-page boundary
    std::size_t size;
  };
  const Case cases[] = {
      {16 + 4096, (5u << 20) + 7},  // unaligned at both ends
      {0, (4u << 20) + 4096},       // aligned start, end inside a huge page
      {4096, 4u << 20},             // start just after a boundary, end on one
      {100, (2u << 20) + 50},       // no whole huge page inside
  };
  for (const Case& c : cases) {
    // A fresh mapping of its own for each case, large enough for the range
    // on a huge-page boundary.
    const std::size_t region_size = 12u << 20;
    void* region =
        mmap(nullptr, region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const std::uintptr_t start = RoundUp(Address(region)) + c.offset;
    const std::uintptr_t first = RoundUp(start);
    const std::uintptr_t end = RoundDown(start + c.size);
    const bool advised = platform::AdviseHugePages(reinterpret_cast<void*>(start), c.size);
    EXPECT_EQ(advised, end > first) << c.offset << " + " << c.size;
    const std::vector<Range> expected =
        end > first ? std::vector<Range>{{first, end}} : std::vector<Range>{};
    EXPECT_EQ(AdvisedWithin({Address(region), Address(region) + region_size}), expected)
        << c.offset << " + " << c.size;
    munmap(region, region_size);
  }
}

}  // namespace
