// The longest name the browser backend takes. A page is handed a file's name,
// not a path, but the module's node runner hands it whole paths, so the limit
// is that of a POSIX path: the same names fit as on Linux.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kMaxPathUnits = 4095;

}  // namespace platform
