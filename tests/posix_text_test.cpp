// UTF-16 at the POSIX boundary and the path helpers of the POSIX backend.
#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/message_line.h"
#include "platform/posix/text.h"
#include "tests/case_name.h"

namespace {

// Takes its length from the string, while EncodeNativeText below gets only a pointer and stops at
// the first zero unit. So a round trip through both holds only for bytes without a zero among
// them.
std::u16string Decode(const std::string& bytes) {
  return platform::DecodeNativeText(bytes.data(), bytes.size());
}

struct TextCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

// Each byte that is not part of valid UTF-8 becomes one lone low surrogate, 0xDC00 plus the byte:
// 0x80 gives 0xDC80. A bad sequence is escaped byte by byte, never as a whole: the cut "\xE6\x9D"
// gives two units, and the "x" behind it is still read as itself. Overlong forms, encoded
// surrogates and values above U+10FFFF (F4 90 80 80 would be 0x110000) count as bad too.
const TextCase kTextCases[] = {
    {"Ascii", "Track.Map.Gbx", u"Track.Map.Gbx"},
    {"TwoAndThreeBytes", "Trąck 東京", u"Trąck 東京"},
    {"SurrogatePair", "\xF0\x9F\x8F\x81", u"\U0001F3C1"},
    {"LoneContinuation", "a\x80z", u"a\xDC80z"},
    {"InvalidLead", "\xFF\xFE", u"\xDCFF\xDCFE"},
    {"Overlong", "\xC0\xAF", u"\xDCC0\xDCAF"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
    {"AboveUnicode", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"CutSequence", "\xE6\x9D", u"\xDCE6\xDC9D"},
    {"CutThenAscii", "\xE6\x9Dx", u"\xDCE6\xDC9Dx"},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

class TextTest : public ::testing::TestWithParam<TextCase> {};

// Each row is checked in both directions, so an escape such as 0xDCFF must encode to the single
// byte 0xFF again, not to a three-byte sequence.
TEST_P(TextTest, DecodesAndComesBackUnchanged) {
  const TextCase& c = GetParam();
  EXPECT_EQ(Decode(c.bytes), c.text);
  EXPECT_EQ(platform::EncodeNativeText(c.text.c_str()), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(PosixText, TextTest, ::testing::ValuesIn(kTextCases), CaseName());

TEST(PosixText, EveryTwoByteStringSurvivesTheRoundTrip) {
  // Exhaustive over two bytes, and distinct inputs stay distinct.
  for (int a = 1; a < 256; ++a) {
    // Both loops start at 1 because a zero would end the text early for the encoder.
    for (int b = 1; b < 256; ++b) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(platform::EncodeNativeText(Decode(bytes).c_str()), bytes) << a << " " << b;
    }
  }
}

// 0xD83C lies outside the escape units, so it is written as the plain three-byte pattern ED A0 BC.
// This does not round-trip: decoding treats an encoded surrogate as bad bytes and gives three
// escapes.
TEST(PosixText, LoneHighSurrogateEncodesWithoutCrashing) {
  // A path cut inside a surrogate pair ends in a lone high surrogate.
  EXPECT_EQ(platform::EncodeNativeText(u"a\xD83C"), "a\xED\xA0\xBC");
}

struct UnquoteCase {
  std::u16string before;
  std::u16string after;
};

// Only a quote at the very start paired with one at the very end comes off, and only once. A blank
// after the closing quote keeps both, and a lone quote cannot serve as both ends.
TEST(PosixPath, UnquoteRemovesOneEnclosingPair) {
  const UnquoteCase cases[] = {
      {u"\"a b\"", u"a b"}, {u"\"\"", u""},   {u"\"a b\" ", u"\"a b\" "},
      {u"\"a", u"\"a"},     {u"a\"", u"a\""}, {u"\"\"a\"\"", u"\"a\""},
      {u"\"", u"\""},       {u"", u""},
  };
  for (const UnquoteCase& c : cases) {
    // UnquotePath edits the buffer in place, so each case needs its own writable copy.
    std::u16string path = c.before;
    platform::UnquotePath(path.data());
    // The string object's own size does not follow the edit; reading through c_str() stops at the
    // new terminator.
    EXPECT_EQ(std::u16string(path.c_str()), c.after);
  }
}

TEST(PosixPath, FindIgnoresAsciiCaseOnly) {
  const char16_t* text = u"C:\\Old.gbx\\Track.MAP.GBX";
  EXPECT_EQ(platform::FindIgnoringCase(text, u".Map.Gbx"), text + 16);
  // The leftmost match wins: index 6 in "Old.gbx", not index 20 at the end of the path.
  EXPECT_EQ(platform::FindIgnoringCase(text, u".Gbx"), text + 6);
  EXPECT_EQ(platform::FindIgnoringCase(u"Track.Ma", u".Map.Gbx"), nullptr);
  // Letters beyond ASCII keep their case: capital E acute does not match the
  // small one, nor the Kelvin sign a k.
  const char16_t* word = u"\u00C9t\u00E9";
  EXPECT_EQ(platform::FindIgnoringCase(word, u"\u00E9"), word + 2);
  EXPECT_EQ(platform::FindIgnoringCase(u"\u212A.Gbx", u"k.gbx"), nullptr);
}

// Names in messages: quoted for the shell only when they hold a control
// character or bytes the locale's encoding does not take.
struct QuoteCase {
  const char* name;
  const char* locale;
  std::string bytes;
  std::string printed;
};

// Unprintable bytes go into a $'...' run between ordinary quoted runs, as octal or a short escape:
// 0xC3 is \303. A name that begins with such a byte gets an empty '' first. InvalidByte splits its
// literal because "b" is a hex digit and would otherwise join the \xFF escape.
const QuoteCase kQuoteCases[] = {
    {"Plain", "C.UTF-8", "Maps/My Track.Map.Gbx", "Maps/My Track.Map.Gbx"},
    {"QuoteAloneStays", "C.UTF-8", "It's.Map.Gbx", "It's.Map.Gbx"},
    {"Utf8InUtf8", "C.UTF-8", "Pist\xC3\xA9.Map.Gbx", "Pist\xC3\xA9.Map.Gbx"},
    {"Utf8InTheCLocale", "C", "Pist\xC3\xA9", "'Pist'$'\\303\\251'"},
    {"NewlineInside", "C.UTF-8", "a\nb", "'a'$'\\n''b'"},
    {"NewlineFirst", "C.UTF-8", "\nb", "''$'\\n''b'"},
    {"NewlineLast", "C.UTF-8", "a\n", "'a'$'\\n'"},
    {"EscapeAndTab", "C.UTF-8", "a\x1b\tb", "'a'$'\\033\\t''b'"},
    {"Delete", "C.UTF-8", "a\x7f", "'a'$'\\177'"},
    {"C1Control", "C.UTF-8", "a\xC2\x9B", "'a'$'\\302\\233'"},
    {"InvalidByte", "C.UTF-8",
     "a\xFF"
     "b",
     "'a'$'\\377''b'"},
    {"QuoteWithNewline", "C.UTF-8", "it's\n", "'it'\\''s'$'\\n'"},
};

void PrintTo(const QuoteCase& c, std::ostream* out) {
  *out << c.name;
}

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, QuotesOnlyWhatCannotBePrinted) {
  const QuoteCase& c = GetParam();
  // Copied into a string, since the next setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
  const std::string printed = platform::QuoteName(c.bytes);
  // Restored before the check, so the process-wide locale does not leak into later tests. If the
  // switch above fails, the locale is unchanged and the early return leaves nothing to undo.
  std::setlocale(LC_CTYPE, previous.c_str());
  EXPECT_EQ(printed, c.printed);
}

INSTANTIATE_TEST_SUITE_P(PosixMessage, QuoteTest, ::testing::ValuesIn(kQuoteCases), CaseName());

// Names in standard output's fields and in usage errors: as given only with
// nothing but letters, digits and ._-+,:@%/=, quoted otherwise.
const QuoteCase kFieldQuoteCases[] = {
    {"Marks", "C.UTF-8", "Maps/x-y_z+1,2:3@h%5=6.Map.Gbx", "Maps/x-y_z+1,2:3@h%5=6.Map.Gbx"},
    {"Empty", "C.UTF-8", "", "''"},
    {"Blank", "C.UTF-8", "My Track", "'My Track'"},
    {"QuoteAlone", "C.UTF-8", "It's", R"('It'\''s')"},
    {"Dollar", "C.UTF-8", "$x", "'$x'"},
    {"Utf8Letter", "C.UTF-8", "Pist\xC3\xA9", "Pist\xC3\xA9"},
    {"Utf8Mark", "C.UTF-8", "a\xE2\x86\x92", "'a\xE2\x86\x92'"},
    {"Utf8InTheCLocale", "C", "Pist\xC3\xA9", R"('Pist'$'\303\251')"},
    {"Tab", "C.UTF-8", "a\tb", R"('a'$'\t''b')"},
    {"TabsQuotedForm", "C.UTF-8", R"('a'$'\t''b')", R"(''\''a'\''$'\''\t'\'''\''b'\''')"},
};

// Has the same case type as QuoteTest but needs its own fixture: an instantiation feeds every
// TEST_P of its fixture, and these rows expect QuoteField's stricter result.
class FieldQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

// Here a blank, a "$" or a quote alone is enough for quoting, and beyond ASCII a letter passes
// while an arrow does not. TabsQuotedForm feeds in the printed form of the Tab row, which must
// come out different, so the two names stay distinguishable.
TEST_P(FieldQuoteTest, PlainOnlyWhatTheShellTakesAsItself) {
  const QuoteCase& c = GetParam();
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
  const std::string printed = platform::QuoteField(c.bytes);
  std::setlocale(LC_CTYPE, previous.c_str());
  EXPECT_EQ(printed, c.printed);
}

INSTANTIATE_TEST_SUITE_P(PosixOutput, FieldQuoteTest, ::testing::ValuesIn(kFieldQuoteCases),
                         CaseName());

TEST(PosixMemory, ZeroBytesCannotBeHadAndBlocksAreZeroFilled) {
  // A size of zero counts as a failed allocation; the map tests' "Out of memory." for a declared
  // size of 0 goes with this.
  EXPECT_EQ(platform::AllocateZeroed(0), nullptr);
  auto* block = static_cast<unsigned char*>(platform::AllocateZeroed(4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0);
  platform::FreeBlock(block);
}

}  // namespace
