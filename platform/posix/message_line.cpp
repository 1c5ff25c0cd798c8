// POSIX backend, the message line: each message the run shows becomes one
// line on standard error, naming the map it is about.
#include "platform/posix/message_line.h"

#include <unistd.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "platform/platform.h"
#include "platform/posix/text.h"
#include "platform/posix/transfer.h"
#include "platform/trace.h"

namespace platform {
namespace {

const char* g_message_map = nullptr;

// The reason for the next message: the file concerned and the reason in
// words (the system's, or the tool's own); none while the words are empty.
std::string g_reason_file;
std::string g_reason_text;

// The user's locale is still to be loaded before a name is quoted.
bool g_load_users_locale = false;

// Appends the escape of `byte` as it stands inside $'...': a letter for the
// usual control characters, three octal digits for every other byte.
void AppendEscape(std::string* out, unsigned char byte) {
  static constexpr char kLettered[][2] = {{'\a', 'a'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'},
                                          {'\v', 'v'}, {'\f', 'f'}, {'\r', 'r'}};
  for (const auto& [control, letter] : kLettered) {
    if (byte == static_cast<unsigned char>(control)) {
      out->push_back('\\');
      out->push_back(letter);
      return;
    }
  }
  const char octal[5] = {'\\', static_cast<char>('0' + (byte >> 6)),
                         static_cast<char>('0' + ((byte >> 3) & 7)),
                         static_cast<char>('0' + (byte & 7)), 0};
  out->append(octal);
}

void WriteLine(const PathChar* text, const char* kind) {
  std::string line = "quorvex: ";
  if (g_message_map != nullptr) line.append(QuoteName(g_message_map)).append(": ");
  line.append(kind).append(EncodeNativeText(text));
  if (!g_reason_text.empty()) {
    line.append(" (")
        .append(QuoteName(g_reason_file))
        .append(": ")
        .append(g_reason_text)
        .append(")");
  }
  line.append("\n");
  ClearMessageReason();
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void SetMessageMap(const char* map) {
  g_message_map = map;
  ClearMessageReason();
}

void SetMessageReason(const std::string& file, int error) {
  if (error == 0) return ClearMessageReason();  // the system gave no reason
  SetMessageReasonText(file, std::strerror(error));
}

void SetMessageReasonText(const std::string& file, const std::string& reason) {
  g_reason_file = file;
  g_reason_text = reason;
}

void ClearMessageReason() {
  g_reason_file.clear();
  g_reason_text.clear();
}

const char* MessageMap() {
  return g_message_map;
}

void QuoteNamesByTheUsersLocale() {
  g_load_users_locale = true;
}

namespace {

// The characters a field of standard output may hold unquoted: with them
// alone a name reads back to itself in any shell, as one word.
bool IsPlainInAField(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || (byte != 0 && std::strchr("._-+,:@%/=", byte) != nullptr);
}

// `name` quoted for the shell where it must be. A name whose characters are
// all printable in the locale is left as it is, unless `whole_fields` asks
// for every name that holds anything but letters, digits and
// IsPlainInAField's marks to be quoted too (the empty name then as '').
std::string Quote(const std::string& name, bool whole_fields) {
  // An empty name, or one that begins or ends with a blank, would not be
  // seen as a name in a line: it is quoted wherever it stands.
  const bool blank_edge = name.empty() || name.front() == ' ' || name.back() == ' ';
  bool plain = !blank_edge;
  bool field_plain = !blank_edge;
  for (const char byte : name) {
    // Printable ASCII is printable in every locale the system has.
    plain = plain && byte >= 0x20 && byte < 0x7F;
    field_plain = field_plain && (IsPlainInAField(byte) || (byte & 0x80) != 0);
  }
  if (plain && (!whole_fields || field_plain)) return name;
  if (g_load_users_locale) {
    std::setlocale(LC_CTYPE, "");
    g_load_users_locale = false;
  }

  // Character by character of the locale: each is kept as it is, or is
  // escaped byte by byte inside $'...'.
  bool any_escaped = false;
  std::mbstate_t state{};
  std::string quoted = "'";
  bool in_escape = false;
  for (std::size_t at = 0; at < name.size();) {
    wchar_t wide = 0;
    std::size_t length = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
    bool escaped = false;
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      state = std::mbstate_t{};
      length = 1;
      escaped = true;
    } else if (length == 0) {
      length = 1;  // an embedded zero cannot reach here; kept whole anyway
      escaped = true;
    } else {
      escaped = !std::iswprint(static_cast<std::wint_t>(wide));
      // Beyond ASCII, a field keeps the locale's letters and digits alone.
      if (wide >= 0x80 && !std::iswalnum(static_cast<std::wint_t>(wide))) field_plain = false;
    }
    any_escaped = any_escaped || escaped;
    if (escaped && !in_escape) {
      quoted.append("'$'");
      in_escape = true;
    } else if (!escaped && in_escape) {
      quoted.append("''");
      in_escape = false;
    }
    for (std::size_t i = 0; i < length; ++i) {
      const char byte = name[at + i];
      if (escaped) {
        AppendEscape(&quoted, static_cast<unsigned char>(byte));
      } else if (byte == '\'') {
        quoted.append("'\\''");
      } else {
        quoted.push_back(byte);
      }
    }
    at += length;
  }
  if (!any_escaped && !blank_edge && (!whole_fields || field_plain)) return name;
  quoted.append("'");
  return quoted;
}

}  // namespace

std::string QuoteName(const std::string& name) {
  return Quote(name, false);
}

std::string QuoteField(const std::string& name) {
  return Quote(name, true);
}

void ShowWarning(const PathChar* text) {
  TraceOperation("ShowWarning");
  WriteLine(text, "");
}

void ShowWarningAndGoOn(const PathChar* text) {
  TraceOperation("ShowWarning");
  WriteLine(text, "warning: ");
}

}  // namespace platform
