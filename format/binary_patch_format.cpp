#include "format/binary_patch_format.h"

#include <algorithm>

namespace varnelo {

namespace {

// Offsets of the header's fields.
constexpr size_t kVersionAt = 8;
constexpr size_t kOldSizeAt = 12;
constexpr size_t kNewSizeAt = 20;
constexpr size_t kOldDigestAt = 28;
constexpr size_t kNewDigestAt = 60;
constexpr size_t kControlBytesAt = 92;
constexpr size_t kDiffBytesAt = 100;
constexpr size_t kExtraBytesAt = 108;
static_assert(kExtraBytesAt + 8 == kBinaryPatchHeaderSize);

template <typename Int>
void PutLittleEndian(Int value, uint8_t* at) {
  for (size_t i = 0; i < sizeof(Int); ++i) at[i] = uint8_t(value >> (8 * i));
}

template <typename Int>
Int GetLittleEndian(const uint8_t* at) {
  Int value = 0;
  for (size_t i = 0; i < sizeof(Int); ++i) value |= Int(at[i]) << (8 * i);
  return value;
}

}  // namespace

std::array<uint8_t, kBinaryPatchHeaderSize> EncodeBinaryPatchHeader(
    const BinaryPatchHeader& header) {
  std::array<uint8_t, kBinaryPatchHeaderSize> bytes{};
  std::copy(kBinaryPatchMagic.begin(), kBinaryPatchMagic.end(), bytes.begin());
  PutLittleEndian(kBinaryPatchVersion, &bytes[kVersionAt]);
  PutLittleEndian(header.old_size, &bytes[kOldSizeAt]);
  PutLittleEndian(header.new_size, &bytes[kNewSizeAt]);
  std::copy(header.old_sha256.begin(), header.old_sha256.end(), &bytes[kOldDigestAt]);
  std::copy(header.new_sha256.begin(), header.new_sha256.end(), &bytes[kNewDigestAt]);
  PutLittleEndian(header.control_bytes, &bytes[kControlBytesAt]);
  PutLittleEndian(header.diff_bytes, &bytes[kDiffBytesAt]);
  PutLittleEndian(header.extra_bytes, &bytes[kExtraBytesAt]);
  return bytes;
}

bool BinaryPatchSizesValid(const BinaryPatchHeader& header) {
  const uint64_t n = header.new_size;
  if (header.old_size > kMaxBinaryPatchFileSize || n > kMaxBinaryPatchFileSize) return false;
  // Each stream is bounded before any sum, so no sum can wrap.
  if (header.diff_bytes > n || header.extra_bytes > n) return false;
  if (header.diff_bytes + header.extra_bytes != n) return false;
  // Every step has three varints (3 to 30 bytes) and makes at least one byte.
  if (n == 0) return header.control_bytes == 0;
  return header.control_bytes >= 3 && header.control_bytes <= 3 * kMaxPatchVarintSize * n;
}

BinaryPatchError DecodeBinaryPatchHeader(std::span<const uint8_t, kBinaryPatchHeaderSize> bytes,
                                         BinaryPatchHeader* header) {
  if (!std::equal(kBinaryPatchMagic.begin(), kBinaryPatchMagic.end(), bytes.begin(),
                  [](char a, uint8_t b) { return uint8_t(a) == b; })) {
    return BinaryPatchError::kWrongMagic;
  }
  if (GetLittleEndian<uint32_t>(&bytes[kVersionAt]) != kBinaryPatchVersion) {
    return BinaryPatchError::kUnsupportedVersion;
  }
  BinaryPatchHeader read;
  read.old_size = GetLittleEndian<uint64_t>(&bytes[kOldSizeAt]);
  read.new_size = GetLittleEndian<uint64_t>(&bytes[kNewSizeAt]);
  std::copy_n(&bytes[kOldDigestAt], read.old_sha256.size(), read.old_sha256.begin());
  std::copy_n(&bytes[kNewDigestAt], read.new_sha256.size(), read.new_sha256.begin());
  read.control_bytes = GetLittleEndian<uint64_t>(&bytes[kControlBytesAt]);
  read.diff_bytes = GetLittleEndian<uint64_t>(&bytes[kDiffBytesAt]);
  read.extra_bytes = GetLittleEndian<uint64_t>(&bytes[kExtraBytesAt]);
  if (!BinaryPatchSizesValid(read)) return BinaryPatchError::kBadStreamSizes;
  *header = read;
  return BinaryPatchError::kNone;
}

size_t AppendPatchVarint(uint64_t value, std::vector<uint8_t>* out) {
  size_t written = 0;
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
