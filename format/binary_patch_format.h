// The raw binary patch: how one version of a file is made from the one
// before it. The maker writes it (tools/publish/patches/patch_maker.h), the
// repository carries it inside a 7z archive, and the installer applies it
// (binary_patch.h) to the file it has.
//
// A raw patch is a header of kBinaryPatchHeaderSize bytes, all integers
// little-endian:
//   offset  size  field
//        0     8  magic kBinaryPatchMagic
//        8     4  format version, kBinaryPatchVersion
//       12     8  old size: bytes of the file the patch applies to
//       20     8  new size: bytes of the file it makes
//       28    32  SHA-256 of the old file
//       60    32  SHA-256 of the new file
//       92     8  control bytes: the sum of every step's three varints
//                 (the blocks' lengths not counted)
//      100     8  diff bytes: the sum of every step's `add`
//      108     8  extra bytes: the sum of every step's `copy`
// followed by blocks of steps, one after the other, and nothing else.
//
// A step makes the next new bytes:
//   seek  varint, zigzag: a signed move of the old position
//   add   varint: new bytes made as old byte + diff byte (mod 256), reading
//         the old file from the old position on, which then moves past them
//   copy  varint: new bytes taken as they are from the extra bytes
// The new file is the steps' output in order; the old position starts at 0.
// The seek comes first so that each step says where its own old bytes
// begin, and no step is ever needed just to move.
//
// A block is
//   control length  varint: bytes of its steps' varints, 3 to
//                   kMaxBlockControlBytes
//   extra length    varint: the sum of its steps' `copy`, at most
//                   kMaxBlockExtraBytes
//   its steps' varints, then its extra bytes, then its diff bytes (the sum
//   of its steps' `add`, in step order).
// Blocks let the applier read the patch strictly front to back (so it can
// take the bytes straight from the decompressor, with no temporary copy of
// the raw patch, which is about as large as the new file) while holding
// only one block's steps and extra bytes; the diff bytes, the bulk, pass
// through. Within a block each kind of byte lies together, which LZMA2
// compresses as well as three whole streams one after the other; putting
// each step's bytes right after it compressed 25 % worse on text.
//
// A varint is LEB128: 7 bits a byte, least significant group first, the
// high bit set on every byte but the last; at most 10 bytes, no bits above
// 64, and no trailing zero group (each value has one encoding). The seek
// is zigzag-coded: 2s for s >= 0, -2s - 1 for s < 0.
//
// What a valid patch holds, and the applier checks:
//   - old and new size at most kMaxBinaryPatchFileSize; diff + extra bytes
//     equal the new size; control bytes are zero exactly when the new size
//     is (a step has at least 3 bytes and makes at least one new byte);
//   - every block's lengths within their bounds, and its steps use exactly
//     its control and extra bytes;
//   - every step makes at least one byte (add + copy > 0) and no byte past
//     the new size; its seek leaves the old position inside [0, old size]
//     and its `add` old bytes lie inside the old file;
//   - the steps make exactly the new size and use exactly the declared
//     control, diff and extra bytes, and the patch ends with the last block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256_digest.h"
#include "format/format_failures.h"

namespace varnelo {

inline constexpr std::string_view kBinaryPatchMagic{"VRNLDIFF", 8};
inline constexpr uint32_t kBinaryPatchVersion = 1;
inline constexpr size_t kBinaryPatchHeaderSize = 116;
// Far above any file a product ships; keeps every sum of sizes far from
// wrapping (a control stream is at most 30 bytes per new byte).
inline constexpr uint64_t kMaxBinaryPatchFileSize = uint64_t{1} << 48;
inline constexpr size_t kMaxPatchVarintSize = 10;
// What the applier holds of one block.
inline constexpr uint64_t kMaxBlockControlBytes = 256 * 1024;
inline constexpr uint64_t kMaxBlockExtraBytes = 1024 * 1024;

struct BinaryPatchHeader {
  uint64_t old_size = 0;
  uint64_t new_size = 0;
  Sha256Digest old_sha256{};
  Sha256Digest new_sha256{};
  uint64_t control_bytes = 0;
  uint64_t diff_bytes = 0;
  uint64_t extra_bytes = 0;
};

// The header's 116 bytes.
[[nodiscard]] std::array<uint8_t, kBinaryPatchHeaderSize> EncodeBinaryPatchHeader(
    const BinaryPatchHeader& header);

// Reads a header and checks the magic, the version and the sizes' bounds
// and sums (above); `*header` is set only on success.
[[nodiscard]] BinaryPatchError DecodeBinaryPatchHeader(
    std::span<const uint8_t, kBinaryPatchHeaderSize> bytes, BinaryPatchHeader* header);

// The size checks of DecodeBinaryPatchHeader alone.
[[nodiscard]] bool BinaryPatchSizesValid(const BinaryPatchHeader& header);

// Appends `value` as a varint; returns the bytes appended (1 to 10).
size_t AppendPatchVarint(uint64_t value, std::vector<uint8_t>* out);

[[nodiscard]] constexpr uint64_t ZigZagEncode(int64_t value) {
  return value >= 0 ? uint64_t(value) << 1 : ((~uint64_t(value)) << 1) | 1;
}

}  // namespace varnelo
