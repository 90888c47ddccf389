/*
 * Pins the UTF-8 conversions on both sides of well-formed: strict decoding refuses a bad sequence
 * and names its byte, printing escapes it, and good text survives the trip to UTF-16 and back.
 */
#include <gtest/gtest.h>

#include "common/utf8.h"

namespace varnelo {
namespace {

TEST(Utf8, StrictDecodingRefusesIllFormedSequences) {
  const char* bad[] = {
      "\x80",              // continuation byte where a character begins
      "\xC0\xAF",          // overlong "/"
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE5\x9B",          // cut short
      "\xFF",
      "a\xC3",
  };
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(Utf8ToUtf16Strict(s).has_value());
    EXPECT_FALSE(IsValidUtf8(s));
    uint8_t bad_byte = 0;
    EXPECT_FALSE(DecodeUtf8Strict(s, nullptr, &bad_byte));
    // The byte reported is where the bad sequence starts, not where decoding noticed it: \xE5\x9B
    // gives E5, and a\xC3 gives C3 at index 1.
    EXPECT_EQ(bad_byte, static_cast<uint8_t>(s[s[0] == 'a' ? 1 : 0]));
  }
}

TEST(Utf8, OneSequenceAtATime) {
  struct Case {
    const char* bytes;
    char32_t code_point;
    size_t length;  // 0: no sequence starts here
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE5\x9B\xBE", 0x56FE, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"", 0, 0},
      {"\xBF", 0, 0},
      {"\xE5\x9B", 0, 0},
      {"\xE5\x9B"
       "a",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Utf8Sequence sequence = DecodeUtf8Sequence(c.bytes);
    EXPECT_EQ(sequence.length, c.length);
    // With length 0 the code point means nothing, so it is not compared.
    if (c.length != 0) {
      EXPECT_EQ(sequence.code_point, c.code_point);
    }
  }
}

TEST(Utf8, PrintableEscapesWhatATerminalWouldMangle) {
  // The literal is split because b is a hex digit and would be read as part of the \xff escape.
  EXPECT_EQ(PrintableUtf8("a\xff"
                          "b"),
            "a\\xFFb");
  EXPECT_EQ(PrintableUtf8("a\nb\x7f"), "a\\x0Ab\\x7F");
  // A complete character stays as it is, while each byte of the cut one is escaped separately.
  EXPECT_EQ(PrintableUtf8("\xe5\x9b\xbe \xE5\x9B"), "\xe5\x9b\xbe \\xE5\\x9B");
}

TEST(Utf8, WellFormedTextRoundTrips) {
  const std::u16string text = u"log\\图片\\\U0001F600 é";
  const std::string bytes = Utf16ToUtf8(text);
  EXPECT_EQ(bytes, "log\\\xE5\x9B\xBE\xE7\x89\x87\\\xF0\x9F\x98\x80 \xC3\xA9");
  EXPECT_EQ(*Utf8ToUtf16Strict(bytes), text);
}

TEST(Utf8, UnpairedSurrogateBecomesReplacementCharacter) {
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace varnelo
