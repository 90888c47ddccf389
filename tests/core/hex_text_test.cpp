// Bytes as hexadecimal text and back (common/hex_text.h), and the digests
// read through it.
#include "common/hex_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/md5.h"
#include "common/sha256_digest.h"

namespace varnelo {
namespace {

// Each row goes both ways, so the two functions have to agree on the digit order: 0x0F, 0xF0 must
// give "0ff0", where low half first would give "f00f".
TEST(HexText, LowerCaseHighHalfFirst) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0F, 0xF0}, "0ff0"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789abcdef"},
      {{0xFF, 0xA0, 0x0A}, "ffa00a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexText(c.bytes), c.text) << c.text;
    // The size of the buffer says how many bytes are wanted. The 0x55 fill makes a call that
    // returns true without writing fail the comparison below.
    std::vector<uint8_t> back(c.bytes.size(), 0x55);
    EXPECT_TRUE(BytesFromHex(c.text, back)) << c.text;
    EXPECT_EQ(back, c.bytes) << c.text;
  }
}

TEST(HexText, ReadsExactlyTwoDigitsOfEitherCasePerByte) {
  const Sha256Digest ones = [] {
    Sha256Digest d;
    d.fill(0xFF);
    return d;
  }();
  EXPECT_EQ(DigestFromHex<32>(std::string(64, 'F')), ones);
  EXPECT_EQ(DigestFromHex<32>(std::string(64, 'f')), ones);
  // The first two digits make the first byte; with the halves swapped it would be 0xA0.
  EXPECT_EQ(DigestFromHex<32>("0a" + std::string(62, '0'))->at(0), 0x0A);
  // The first four have the wrong length. The others are 64 characters long, so it is a character
  // that refuses them: a blank, g or G, an x, a NUL.
  for (const std::string& bad :
       {std::string(), std::string(62, '0'), std::string(63, '0'), std::string(66, '0'),
        " " + std::string(63, '0'), std::string(63, '0') + "g", std::string(63, '0') + "G",
        "0x" + std::string(62, '0'), std::string(31, '0') + '\0' + std::string(32, '0')}) {
    EXPECT_EQ(DigestFromHex<32>(bad), std::nullopt) << bad;
  }
}

TEST(HexText, DigitsAreTheSixteenOfEitherCase) {
  // The counter is an int because an 8-bit one would wrap before reaching 256. Values from 128 up
  // turn negative where char is signed and must still be refused.
  for (int c = 0; c < 256; ++c) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(IsHexDigit(static_cast<char>(c)), digit) << c;
  }
}

TEST(Md5Hex, ReadsEitherCaseAndNothingElse) {
  Md5Digest digest;
  digest.fill(0xAB);
  EXPECT_EQ(Md5DigestFromHex("abababababababababababababababab"), digest);
  EXPECT_EQ(Md5DigestFromHex("ABABABABABABABABABABABABABABABAB"), digest);
  // Case is lost on the way through the digest: HexText writes lower case whatever was read.
  EXPECT_EQ(HexText(*Md5DigestFromHex("0123456789ABCDEF0123456789abcdef")),
            "0123456789abcdef0123456789abcdef");
  for (const char* bad :
       {"", "abababababababababababababababa", "abababababababababababababababab0",
        "gbababababababababababababababab", "abababababababababababababab ab"}) {
    EXPECT_EQ(Md5DigestFromHex(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace varnelo
