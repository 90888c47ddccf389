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
  }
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
