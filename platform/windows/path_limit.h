// The longest path the Windows backend takes: 259 units plus the terminator,
// as a path is on Windows without the long-path prefix.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kMaxPathUnits = 259;

}  // namespace platform
