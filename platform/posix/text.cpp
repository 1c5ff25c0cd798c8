// POSIX backend, text: the UTF-8 <-> UTF-16 conversion at the system's
// boundary. (The contract's string operations are in
// platform/portable/strings.cpp.)
#include "platform/posix/text.h"

#include "platform/platform.h"

namespace platform {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // escaped byte B is kEscapeBase + B

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at `bytes` (at most `size` bytes are
// looked at), and its code point; 0 if the bytes there do not form one.
std::size_t DecodeOne(const unsigned char* bytes, std::size_t size, char32_t* code_point) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  std::size_t length;
  // The allowed range of the second byte depends on the lead: E0 80 80 fails because 80 is below
  // A0, and ED A0 80 because A0 is above 9F.
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  char32_t value;
  // C0 and C1 could only start overlong forms of ASCII, so they end at 0, as do stray continuation
  // bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_min = 0xA0;  // no overlong forms
    if (lead == 0xED) second_max = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before bytes[1] is read: a sequence cut short by the end of the input is refused
  // here.
  if (length > size) return 0;
  if (bytes[1] < second_min || bytes[1] > second_max) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(bytes[i])) return 0;
    // For E2 82 AC the value goes from 2 to 0x82 to 0x20AC.
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  *code_point = value;
  return length;
}

void AppendThreeBytes(std::string* out, char32_t value) {
  out->push_back(static_cast<char>(0xE0 | (value >> 12)));
  out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
}

}  // namespace

std::u16string DecodeNativeText(const char* bytes, std::size_t size) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes);
  std::u16string text;
  // No input byte yields more than one unit, so this is enough: four bytes become two units.
  text.reserve(size);
  std::size_t pos = 0;
  while (pos < size) {
    char32_t code_point = 0;
    const std::size_t length = DecodeOne(data + pos, size - pos, &code_point);
    if (length == 0) {
      // ASCII always decodes, so the byte is at least 0x80 and the unit falls in DC80 to DCFF.
      text.push_back(static_cast<char16_t>(kEscapeBase + data[pos]));
      // Only one byte is passed over, since the next may start a valid sequence: C3 41 gives DCC3
      // 0041.
      ++pos;
      continue;
    }
    if (code_point >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      const char32_t offset = code_point - 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(code_point));
    }
    pos += length;
  }
  return text;
}

// Stops at the first zero unit. Decoded text has a high surrogate only in front of its own low
// half, so an escaped byte is never mistaken for the end of a pair.
std::string EncodeNativeText(const char16_t* text) {
  std::string out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    const char32_t unit = text[i];
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t code_point = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
      // The low half is used up here; left in place, one such as DC80 would come out again as an
      // escaped byte.
      ++i;
    } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
      out.push_back(static_cast<char>(unit - kEscapeBase));
    } else {
      // A lone D800 becomes ED A0 80, which DecodeOne refuses, so it would decode to three
      // escapes.
      AppendThreeBytes(&out, unit);
    }
  }
  return out;
}

}  // namespace platform
