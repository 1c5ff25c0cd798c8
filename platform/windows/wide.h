// Windows backend: the contract's UTF-16 units are Windows' wide characters,
// so paths and texts are handed to the system as they are.
#pragma once

#include "platform/platform.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 paths are passed straight through");

namespace platform {

inline const wchar_t* Wide(const PathChar* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* Wide(PathChar* text) {
  return reinterpret_cast<wchar_t*>(text);
}

}  // namespace platform
