/*
 * Checks MD5 against known digests and against itself. Each digest takes a fresh context through
 * MD5Init, one or more MD5Update calls and MD5Final, and HexText makes the result comparable as
 * text. Md5Hex feeds its input in one call, while the tests of pieces drive the context
 * themselves, because the bytes carried from one update to the next are what they check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/hex_text.h"
#include "common/md5.h"

namespace varnelo {
namespace {

std::string Md5Hex(const std::string& data) {
  Md5Context context;
  MD5Init(context);
  // The length is narrowed to 32 bits, so the data given here must stay below 4 GiB.
  MD5Update(context, data.data(), static_cast<uint32_t>(data.size()));
  Md5Digest digest{};
  MD5Final(context, digest);
  return HexText(digest);
}

TEST(MD5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.input), c.digest) << c.input;
}

// Known answers for the padding boundaries (the digests of runs of 'a').
TEST(MD5, PaddingBoundaries) {
  struct Case {
    size_t length;
    const char* digest;
  };
  // Padding adds one byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block, while 56 needs
  // a second one.
  const Case cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(MD5, UpdatesInPiecesEqualOneUpdate) {
  std::string data(1000, '\0');
  // The pattern repeats only every 256 bytes, so neighbouring 64-byte blocks differ and a swapped
  // or repeated block changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const std::string whole = Md5Hex(data);
  for (size_t split : {1u, 55u, 63u, 64u, 65u, 127u, 500u}) {
    Md5Context context;
    MD5Init(context);
    for (size_t i = 0; i < data.size(); i += split) {
      MD5Update(context, data.data() + i, static_cast<uint32_t>(std::min(split, data.size() - i)));
    }
    Md5Digest digest{};
    MD5Final(context, digest);
    EXPECT_EQ(HexText(digest), whole) << split;
  }
}

// Many whole blocks in one call, from a buffer that is not word-aligned, in
// pieces that leave partial blocks between calls: the widely published
// digest of a million 'a'.
TEST(MD5, MillionAFromAnUnalignedBufferInUnevenPieces) {
  // The extra byte leaves a full million after the start is moved by one.
  const std::string buffer(1000001, 'a');
  const char* data = buffer.data() + 1;
  // 4099 is 64 * 64 + 3, so the partial block grows by three bytes with each full piece.
  for (size_t piece : {1000000u, 4096u + 3u, 100003u}) {
    Md5Context context;
    MD5Init(context);
    for (size_t i = 0; i < 1000000; i += piece) {
      MD5Update(context, data + i, static_cast<uint32_t>(std::min<size_t>(piece, 1000000 - i)));
    }
    Md5Digest digest{};
    MD5Final(context, digest);
    EXPECT_EQ(HexText(digest), "7707d6ae4e027c70eea2a935c2296f21") << piece;
  }
}

TEST(MD5, DigestHexIsLowerCaseInByteOrder) {
  Md5Digest digest{};
  // The bytes run from F0 to FF, so upper-case letters, swapped digits or reversed bytes would all
  // show.
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(0xF0 + i);
  EXPECT_EQ(HexText(digest), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

}  // namespace
}  // namespace varnelo
