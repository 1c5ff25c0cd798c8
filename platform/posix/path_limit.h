// The longest path the POSIX backend takes: what the system takes, PATH_MAX
// bytes with the terminator. A path decoded from its bytes never has more
// UTF-16 units than bytes, so every path the system can open fits.
#pragma once

#include <climits>
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kMaxPathUnits = PATH_MAX - 1;

}  // namespace platform
