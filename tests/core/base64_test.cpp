// The one Base64 of the repository's texts: remote names decode leniently,
// the maker's public key strictly.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/base64.h"

namespace varnelo {
namespace {

using std::string_literals::operator""s;

TEST(Base64, CanonicalTextsBothWays) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"AP8A/w==", "\x00\xff\x00\xff"s},
      {"+/+/", "\xfb\xff\xbf"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
    EXPECT_EQ(DecodeBase64Lenient(c.text), c.bytes);
  }
}

TEST(Base64, StrictDecodingRefusesAllButTheOneCanonicalText) {
  const std::string wrong[] = {
      "Zg",          // no padding
      "Zg=",         // short padding
      "Zm9vY",       // length not a multiple of four
      "Zh==",        // unused bits set
      "Zm9=",        // unused bits set
      "Zg==Zg==",    // padding inside
      "Z===",        // a single digit cannot hold a byte
      "====",        //
      "Zm9\n",       // line break
      "Z m9",        // blank
      "Zm9v-_==",    // URL-safe alphabet
      "Zm\xc3\xa9",  // not ASCII
      "Zm\0v"s,      // NUL
  };
  for (const std::string& text : wrong) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(DecodeBase64(text), std::nullopt);
  }
}

TEST(Base64, LenientDecodingSkipsWhatIsNoDigitAndDropsLeftoverBits) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"Zg==Zg==", "f\x06\x60"s},  // "=" does not end the data: ZgZg
      {"Z m=9.v", "foo"},          // blanks, dots and "=" anywhere
      {"Zg", "f"},                 // padding is not needed
      {"Zh", "f"},                 // unused bits are dropped
      {"Zm9vY", "foo"},            // a single leftover digit gives nothing
      {"Zm\xc3\xa9v\x80", "fk"},   // bytes beyond ASCII are skipped too: Z m v
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(DecodeBase64Lenient(c.text), c.bytes);
  }
}

// The MIME form breaks after every 76 characters, also at the very end, but
// never after the padded final group; the lenient decoder reads it back.
TEST(Base64, MimeLinesAndTheirRoundTrip) {
  std::mt19937 random(7);
  for (const size_t size : {0u, 1u, 56u, 57u, 58u, 113u, 114u, 115u, 1000u}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string one_line = EncodeBase64(bytes);
    const std::string mime = EncodeBase64(bytes, Base64Lines::kBrokenEvery76);
    EXPECT_EQ(one_line.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(mime.size(), one_line.size() + size / 57 * 2);
    for (size_t at = 76; at < mime.size(); at += 78) EXPECT_EQ(mime.substr(at, 2), "\r\n");
    EXPECT_EQ(DecodeBase64(one_line), bytes);
    EXPECT_EQ(DecodeBase64Lenient(mime), bytes);
  }
}

}  // namespace
}  // namespace varnelo
