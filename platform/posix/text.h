// UTF-16 text at the POSIX boundary.
//
// The system hands out and takes byte strings, normally UTF-8. Bytes that are
// not valid UTF-8 are carried through UTF-16 as the lone low surrogates
// U+DC80 to U+DCFF (one unit per byte) and turned back into the same bytes on
// the way out, so every name survives the round trip unchanged and no two
// different byte strings meet in the same UTF-16 text.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Decodes `size` bytes into UTF-16, escaping every byte that does not start a
// valid UTF-8 sequence.
std::u16string DecodeNativeText(const char* bytes, std::size_t size);

// Encodes the zero-terminated `text` back into bytes. Escaped bytes come back
// as themselves, surrogate pairs as four-byte sequences, and any other lone
// surrogate in the three-byte form.
std::string EncodeNativeText(const char16_t* text);

}  // namespace platform
