// MD5 (RFC 1321): the digest core, the digest of a stream read in chunks and
// the hex form. The digest of a file is platform/md5_file.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/byte_stream.h"

namespace varnelo {

struct Md5Context {
  uint32_t State[4];     // A, B, C, D
  uint32_t BitCount[2];  // message length in bits, low word first
  uint8_t Buffer[64];    // input that does not yet fill a block
};

using Md5Digest = std::array<uint8_t, 16>;

// Called after every chunk with the stream's size and the bytes digested so
// far; setting `abort` stops the digest without a result.
using Md5ProgressEvent = std::function<void(bool& abort, int64_t size, int64_t done)>;

inline constexpr uint32_t kMD5LargeFileThreshold = 0x20000000;  // 512 MiB
inline constexpr uint32_t kMD5LargeFileChunk = 0x400000;        // 4 MiB

void MD5Init(Md5Context& context);
void MD5Update(Md5Context& context, const void* data, uint32_t length);
void MD5Final(Md5Context& context, Md5Digest& digest);
// Compresses one 64-byte block into the state.
void MD5Transform(const uint8_t* block, uint32_t state[4]);

// Digest of the whole stream, read from its start in chunks; the stream is
// left at the position it had. False, with no digest written, for an empty
// stream or when the progress callback aborts.
bool MD5Stream(ByteStream& stream, uint32_t chunk_size, Md5Digest& digest,
               const Md5ProgressEvent& progress);

// 32 lower-case hexadecimal digits.
std::string MD5DigestToHex(const Md5Digest& digest);


}  // namespace varnelo
