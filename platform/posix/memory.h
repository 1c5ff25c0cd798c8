// POSIX backend, memory: where transparent huge pages are asked for, open
// to the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Asks for transparent huge pages over the whole 2 MiB pages that lie inside
// [block, block + size): from the first 2 MiB boundary at or after the block's
// start to the last one at or before its end, never beyond either. Only
// advice: true if some range was advised and the kernel took the advice;
// where it has no such pages, or declines, the block is the same block.
bool AdviseHugePages(void* block, std::size_t size);

}  // namespace platform
