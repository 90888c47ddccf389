// MD5 (RFC 1321): the digest core and the MD5 text (common/hex_text.h). The digest of a file is
// platform/md5_file.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

struct Md5Context {
  uint32_t State[4];     // A, B, C, D
  uint32_t BitCount[2];  // message length in bits, low word first
  uint8_t Buffer[64];    // input that does not yet fill a block
};

using Md5Digest = std::array<uint8_t, 16>;

inline constexpr uint32_t kMD5LargeFileThreshold = 0x20000000;  // 512 MiB
inline constexpr uint32_t kMD5LargeFileChunk = 0x400000;        // 4 MiB

void MD5Init(Md5Context& context);
void MD5Update(Md5Context& context, const void* data, uint32_t length);
void MD5Final(Md5Context& context, Md5Digest& digest);
// Compresses one 64-byte block into the state.
void MD5Transform(const uint8_t* block, uint32_t state[4]);

// The MD5 text (32 lower-case hexadecimal digits) of bytes in memory, of any
// length.
std::string Md5TextOf(std::string_view bytes);
// The digest of 32 hexadecimal digits of either case; nullopt for any other
// text.
std::optional<Md5Digest> Md5DigestFromHex(std::string_view text);

}  // namespace varnelo
