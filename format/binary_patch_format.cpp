/*
 * Turns the patch header into its fixed byte layout and back, and writes the varints used by the
 * steps. Encoding and decoding must go through the fields in the same order. BinaryPatchSizesValid
 * holds the rules on sizes in one place, for the decoder here and for the applier before it trusts
 * a header.
 */
#include "format/binary_patch_format.h"

#include <algorithm>
#include <tuple>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace varnelo {

namespace {

// The header as binary_patch_format.h lays it out.
constexpr size_t kDigestSize = std::tuple_size_v<Sha256Digest>;
// Stops the build when a field's size changes without the header's size following.
static_assert(8 + 4 + 8 + 8 + 2 * kDigestSize + 3 * 8 == kBinaryPatchHeaderSize);

}  // namespace

std::array<uint8_t, kBinaryPatchHeaderSize> EncodeBinaryPatchHeader(
    const BinaryPatchHeader& header) {
  ByteWriter out;
  out.Reserve(kBinaryPatchHeaderSize);
  out.Text(kBinaryPatchMagic);
  out.U32(kBinaryPatchVersion);
  out.U64(header.old_size);
  out.U64(header.new_size);
  out.Bytes(header.old_sha256);
  out.Bytes(header.new_sha256);
  out.U64(header.control_bytes);
  out.U64(header.diff_bytes);
  out.U64(header.extra_bytes);
  std::array<uint8_t, kBinaryPatchHeaderSize> bytes{};
  std::copy_n(out.bytes().begin(), bytes.size(), bytes.begin());
  return bytes;
}

bool BinaryPatchSizesValid(const BinaryPatchHeader& header) {
  const uint64_t n = header.new_size;
  if (header.old_size > kMaxBinaryPatchFileSize || n > kMaxBinaryPatchFileSize) return false;
  // Each stream is bounded before any sum, so no sum can wrap.
  if (header.diff_bytes > n || header.extra_bytes > n) return false;
  // Diff and extra bytes together are the new file: for a new size of 10, 7 and 3 pass while 7 and
  // 2 do not.
  if (header.diff_bytes + header.extra_bytes != n) return false;
  // Every step has three varints (3 to 30 bytes) and makes at least one byte.
  if (n == 0) return header.control_bytes == 0;
  // One new byte allows 3 to 30 control bytes. At the largest size, 2^48, the product is below
  // 2^53 and cannot wrap.
  return header.control_bytes >= 3 && header.control_bytes <= 3 * kMaxPatchVarintSize * n;
}

BinaryPatchError DecodeBinaryPatchHeader(std::span<const uint8_t, kBinaryPatchHeaderSize> bytes,
                                         BinaryPatchHeader* header) {
  // The span's fixed size holds every field: the reads stay in bounds.
  ByteReader reader{std::span<const uint8_t>(bytes)};
  if (reader.Text(kBinaryPatchMagic.size()) != kBinaryPatchMagic) {
    return BinaryPatchError::kWrongMagic;
  }
  if (reader.U32() != kBinaryPatchVersion) return BinaryPatchError::kUnsupportedVersion;
  // Filled aside, so that the caller's header stays untouched when the sizes are refused.
  BinaryPatchHeader read;
  read.old_size = reader.U64();
  read.new_size = reader.U64();
  read.old_sha256 = reader.Bytes<kDigestSize>();
  read.new_sha256 = reader.Bytes<kDigestSize>();
  read.control_bytes = reader.U64();
  read.diff_bytes = reader.U64();
  read.extra_bytes = reader.U64();
  if (!BinaryPatchSizesValid(read)) return BinaryPatchError::kBadStreamSizes;
  *header = read;
  return BinaryPatchError::kNone;
}

size_t AppendPatchVarint(uint64_t value, std::vector<uint8_t>* out) {
  size_t written = 0;
  // The body runs at least once, so 0 still gives one byte. 300 gives 0xAC (44 with the high bit),
  // then 0x02.
  do {
    uint8_t group = value & 0x7F;
    value >>= 7;
    if (value != 0) group |= 0x80;
    out->push_back(group);
    ++written;
  } while (value != 0);
  return written;
}

}  // namespace varnelo
