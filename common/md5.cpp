#include "common/md5.h"

#include <algorithm>

#include <bit>
#include <cstring>

#include "common/hex_text.h"

namespace varnelo {

namespace {

// x + k as a value the optimiser takes as it is. Left alone, it moves the
// constant's addition after the round function's (it gathers constants last),
// which puts one more addition on the chain. The empty statement costs nothing
// and emits no instruction; other compilers get the plain sum.
inline uint32_t WordPlusConstant(uint32_t x, uint32_t k) {
  uint32_t sum = x + k;
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(sum));
#endif
  return sum;
}

// One step of each round: a = b + ((a + f(b, c, d) + x + k) <<< s), with the
// additive constants k, shifts s and message-word orders of RFC 1321.
//
// The steps form one long chain: each needs the b that the step before it has
// just made. So each round function is written in the form that leaves the
// least work after b is known, and everything else (a + x + k, and what
// depends only on c and d) can be computed while the previous step runs:
//   F(b, c, d) = (b & c) | (~b & d)  as  d ^ (b & (c ^ d))
//   G(b, c, d) = (b & d) | (c & ~d)  as  (c & ~d) + (b & d): the two terms
//                share no set bit, so they can be added one at a time, the
//                one without b first
//   H(b, c, d) = b ^ c ^ d           as  b ^ (c ^ d)
//   I(b, c, d) = c ^ (b | ~d)        with ~d ready early
#define MD5_FF(a, b, c, d, x, s, k) \
  a += WordPlusConstant(x, k);      \
  a += (d) ^ ((b) & ((c) ^ (d)));   \
  a = std::rotl(a, s) + (b)

#define MD5_GG(a, b, c, d, x, s, k)           \
  a += WordPlusConstant(x, k) + ((c) & ~(d)); \
  a += (b) & (d);                             \
  a = std::rotl(a, s) + (b)

#define MD5_HH(a, b, c, d, x, s, k) \
  a += WordPlusConstant(x, k);      \
  a += (b) ^ ((c) ^ (d));           \
  a = std::rotl(a, s) + (b)

#define MD5_II(a, b, c, d, x, s, k) \
  a += WordPlusConstant(x, k);      \
  a += (c) ^ ((b) | ~(d));          \
  a = std::rotl(a, s) + (b)

// Compresses `blocks` consecutive 64-byte blocks into the state, which stays
// in registers from one block to the next. Reads the input where it lies: no
// copy, no allocation, no alignment needed.
void CompressBlocks(uint32_t state[4], const uint8_t* data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, data += 64) {
    // The block's 16 words, little-endian, each loaded once.
    uint32_t x[16];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(x, data, sizeof x);
    } else {
      for (int i = 0; i < 16; ++i) {
        const uint8_t* p = data + 4 * i;
        x[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
      }
    }
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    MD5_FF(a, b, c, d, x[0], 7, 0xd76aa478u);
    MD5_FF(d, a, b, c, x[1], 12, 0xe8c7b756u);
    MD5_FF(c, d, a, b, x[2], 17, 0x242070dbu);
    MD5_FF(b, c, d, a, x[3], 22, 0xc1bdceeeu);
    MD5_FF(a, b, c, d, x[4], 7, 0xf57c0fafu);
    MD5_FF(d, a, b, c, x[5], 12, 0x4787c62au);
    MD5_FF(c, d, a, b, x[6], 17, 0xa8304613u);
    MD5_FF(b, c, d, a, x[7], 22, 0xfd469501u);
    MD5_FF(a, b, c, d, x[8], 7, 0x698098d8u);
    MD5_FF(d, a, b, c, x[9], 12, 0x8b44f7afu);
    MD5_FF(c, d, a, b, x[10], 17, 0xffff5bb1u);
    MD5_FF(b, c, d, a, x[11], 22, 0x895cd7beu);
    MD5_FF(a, b, c, d, x[12], 7, 0x6b901122u);
    MD5_FF(d, a, b, c, x[13], 12, 0xfd987193u);
    MD5_FF(c, d, a, b, x[14], 17, 0xa679438eu);
    MD5_FF(b, c, d, a, x[15], 22, 0x49b40821u);

    MD5_GG(a, b, c, d, x[1], 5, 0xf61e2562u);
    MD5_GG(d, a, b, c, x[6], 9, 0xc040b340u);
    MD5_GG(c, d, a, b, x[11], 14, 0x265e5a51u);
    MD5_GG(b, c, d, a, x[0], 20, 0xe9b6c7aau);
    MD5_GG(a, b, c, d, x[5], 5, 0xd62f105du);
    MD5_GG(d, a, b, c, x[10], 9, 0x02441453u);
    MD5_GG(c, d, a, b, x[15], 14, 0xd8a1e681u);
    MD5_GG(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    MD5_GG(a, b, c, d, x[9], 5, 0x21e1cde6u);
    MD5_GG(d, a, b, c, x[14], 9, 0xc33707d6u);
    MD5_GG(c, d, a, b, x[3], 14, 0xf4d50d87u);
    MD5_GG(b, c, d, a, x[8], 20, 0x455a14edu);
    MD5_GG(a, b, c, d, x[13], 5, 0xa9e3e905u);
    MD5_GG(d, a, b, c, x[2], 9, 0xfcefa3f8u);
    MD5_GG(c, d, a, b, x[7], 14, 0x676f02d9u);
    MD5_GG(b, c, d, a, x[12], 20, 0x8d2a4c8au);

    MD5_HH(a, b, c, d, x[5], 4, 0xfffa3942u);
    MD5_HH(d, a, b, c, x[8], 11, 0x8771f681u);
    MD5_HH(c, d, a, b, x[11], 16, 0x6d9d6122u);
    MD5_HH(b, c, d, a, x[14], 23, 0xfde5380cu);
    MD5_HH(a, b, c, d, x[1], 4, 0xa4beea44u);
    MD5_HH(d, a, b, c, x[4], 11, 0x4bdecfa9u);
    MD5_HH(c, d, a, b, x[7], 16, 0xf6bb4b60u);
    MD5_HH(b, c, d, a, x[10], 23, 0xbebfbc70u);
    MD5_HH(a, b, c, d, x[13], 4, 0x289b7ec6u);
    MD5_HH(d, a, b, c, x[0], 11, 0xeaa127fau);
    MD5_HH(c, d, a, b, x[3], 16, 0xd4ef3085u);
    MD5_HH(b, c, d, a, x[6], 23, 0x04881d05u);
    MD5_HH(a, b, c, d, x[9], 4, 0xd9d4d039u);
    MD5_HH(d, a, b, c, x[12], 11, 0xe6db99e5u);
    MD5_HH(c, d, a, b, x[15], 16, 0x1fa27cf8u);
    MD5_HH(b, c, d, a, x[2], 23, 0xc4ac5665u);

    MD5_II(a, b, c, d, x[0], 6, 0xf4292244u);
    MD5_II(d, a, b, c, x[7], 10, 0x432aff97u);
    MD5_II(c, d, a, b, x[14], 15, 0xab9423a7u);
    MD5_II(b, c, d, a, x[5], 21, 0xfc93a039u);
    MD5_II(a, b, c, d, x[12], 6, 0x655b59c3u);
    MD5_II(d, a, b, c, x[3], 10, 0x8f0ccc92u);
    MD5_II(c, d, a, b, x[10], 15, 0xffeff47du);
    MD5_II(b, c, d, a, x[1], 21, 0x85845dd1u);
    MD5_II(a, b, c, d, x[8], 6, 0x6fa87e4fu);
    MD5_II(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    MD5_II(c, d, a, b, x[6], 15, 0xa3014314u);
    MD5_II(b, c, d, a, x[13], 21, 0x4e0811a1u);
    MD5_II(a, b, c, d, x[4], 6, 0xf7537e82u);
    MD5_II(d, a, b, c, x[11], 10, 0xbd3af235u);
    MD5_II(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    MD5_II(b, c, d, a, x[9], 21, 0xeb86d391u);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_FF
#undef MD5_GG
#undef MD5_HH
#undef MD5_II

}  // namespace

void MD5Init(Md5Context& context) {
  context.State[0] = 0x67452301;
  context.State[1] = 0xEFCDAB89;
  context.State[2] = 0x98BADCFE;
  context.State[3] = 0x10325476;
  context.BitCount[0] = 0;
  context.BitCount[1] = 0;
  std::memset(context.Buffer, 0, sizeof context.Buffer);
}

void MD5Transform(const uint8_t* block, uint32_t state[4]) { CompressBlocks(state, block, 1); }

void MD5Update(Md5Context& context, const void* data, uint32_t length) {
  const auto* input = static_cast<const uint8_t*>(data);
  const uint32_t index = (context.BitCount[0] >> 3) & 0x3F;
  const uint32_t old_low = context.BitCount[0];
  context.BitCount[0] += length << 3;
  if (context.BitCount[0] < old_low) ++context.BitCount[1];
  context.BitCount[1] += length >> 29;

  // First complete the block held from earlier calls, if any; then the
  // caller's whole blocks straight from its buffer; keep the rest.
  if (index != 0) {
    const uint32_t part = 64 - index;
    if (length < part) {
      std::memcpy(&context.Buffer[index], input, length);
      return;
    }
    std::memcpy(&context.Buffer[index], input, part);
    CompressBlocks(context.State, context.Buffer, 1);
    input += part;
    length -= part;
  }
  const uint32_t whole = length / 64;
  if (whole > 0) CompressBlocks(context.State, input, whole);
  const uint32_t rest = length % 64;
  if (rest > 0) std::memcpy(context.Buffer, input + 64 * size_t{whole}, rest);
}

void MD5Final(Md5Context& context, Md5Digest& digest) {
  static const uint8_t kPadding[64] = {0x80};
  uint8_t bits[8];
  for (int w = 0; w < 2; ++w) {
    for (int k = 0; k < 4; ++k)
      bits[w * 4 + k] = static_cast<uint8_t>(context.BitCount[w] >> (8 * k));
  }
  const uint32_t index = (context.BitCount[0] >> 3) & 0x3F;
  const uint32_t pad_length = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, pad_length);
  MD5Update(context, bits, 8);
  for (int w = 0; w < 4; ++w) {
    for (int k = 0; k < 4; ++k)
      digest[w * 4 + k] = static_cast<uint8_t>(context.State[w] >> (8 * k));
  }
}

std::string Md5TextOf(std::string_view bytes) {
  Md5Context context;
  MD5Init(context);
  // MD5Update takes 32-bit lengths.
  for (size_t at = 0; at < bytes.size(); at += kMD5LargeFileChunk) {
    const size_t n = std::min<size_t>(kMD5LargeFileChunk, bytes.size() - at);
    MD5Update(context, bytes.data() + at, static_cast<uint32_t>(n));
  }
  Md5Digest digest;
  MD5Final(context, digest);
  return HexText(digest);
}

std::optional<Md5Digest> Md5DigestFromHex(std::string_view text) {
  return DigestFromHex<16>(text);
}

}  // namespace varnelo
