// MD5 (RFC 1321): the digest core, the digest of a stream read in chunks, the
// digest of a file (mapped, or streamed when large) and its hex form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/byte_stream.h"

namespace varnelo {

struct TMD5Context {
  uint32_t State[4];     // A, B, C, D
  uint32_t BitCount[2];  // message length in bits, low word first
  uint8_t Buffer[64];    // input that does not yet fill a block
};

using TMD5Digest = std::array<uint8_t, 16>;

// Called after every chunk with the stream's size and the bytes digested so
// far; setting `abort` stops the digest without a result.
using TMD5ProgressEvent = std::function<void(bool& abort, int64_t size, int64_t done)>;

inline constexpr uint32_t kMD5LargeFileThreshold = 0x20000000;  // 512 MiB
inline constexpr uint32_t kMD5LargeFileChunk = 0x400000;        // 4 MiB

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* data, uint32_t length);
void MD5Final(TMD5Context& context, TMD5Digest& digest);
// Compresses one 64-byte block into the state.
void MD5Transform(const uint8_t* block, uint32_t state[4]);

// Digest of the whole stream, read from its start in chunks; the stream is
// left at the position it had. False, with no digest written, for an empty
// stream or when the progress callback aborts.
bool MD5Stream(ByteStream& stream, uint32_t chunk_size, TMD5Digest& digest,
               const TMD5ProgressEvent& progress);

// 32 lower-case hexadecimal digits.
std::string MD5DigestToHex(const TMD5Digest& digest);

#ifdef _WIN32
// Digest of a file's content: files up to 512 MiB through one read-only view
// of a mapping, larger ones streamed in 4 MiB chunks. A file that cannot be
// opened for the mapping gives the digest of no data. Throws varnelo::Error
// ("CreateFileMapping Failed. N", "MapViewOfFile Failed. N", or the file-open
// error of a large file).
void MD5File(const std::wstring& file_name, TMD5Digest& digest, const TMD5ProgressEvent& progress);

// MD5File with the large-file threshold as a parameter, so the streamed path
// can be exercised on small files.
void MD5FileWithThreshold(const std::wstring& file_name, TMD5Digest& digest,
                          const TMD5ProgressEvent& progress, uint32_t large_threshold);
#endif

}  // namespace varnelo
