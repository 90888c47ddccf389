// The run's wide texts from UTF-8 and back: UTF-16 code units on every
// platform, characters beyond the basic plane as surrogate pairs, and bytes
// that are no UTF-8 as U+FFFD rather than a text cut short.
#include <gtest/gtest.h>

#include <string>

#include "update/update_observer.h"

namespace varnelo {
namespace {

TEST(RunText, Utf8BecomesUtf16CodeUnitsAndBack) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "data\\a.txt", L"data\\a.txt"},
      {"two and three bytes",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       L"Gr\u00FC\u00DFe \u20AC"},
      {"beyond the basic plane", "\xF0\x9F\x98\x80!",
       std::wstring{wchar_t(0xD83D), wchar_t(0xDE00), L'!'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
    EXPECT_EQ(Utf8FromWide(c.wide), c.utf8);
  }
}

TEST(RunText, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(WideFromUtf8("a\xFF"
                         "b"),
            L"a\uFFFDb");
  // A sequence cut short, and a surrogate's encoding.
  EXPECT_EQ(WideFromUtf8("\xE2\x82"), L"\uFFFD\uFFFD");
  EXPECT_EQ(WideFromUtf8("\xED\xA0\x80x"), L"\uFFFD\uFFFD\uFFFDx");
}

}  // namespace
}  // namespace varnelo
