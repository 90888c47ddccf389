// Making a raw binary patch (format/binary_patch_format.h) from one version
// of a file to the next, for the maker's tool.
//
// The steps come from approximate matches: a suffix array of the old file
// finds, for each place in the new file, the longest run that also occurs
// in the old one; a match is taken where it is clearly better than the
// alignment already in use, and each taken alignment is stretched forward
// and backward as far as at least half of its bytes agree. What agrees
// then becomes near-zero diff bytes, which compress to almost nothing; the
// gaps between alignments become extra bytes. Code that moved, or whose
// addresses all shifted by the same amount, thus costs little.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varnelo::publish {

struct PatchMakerLimits {
  // What the maker may hold: see PatchMakerMemoryBytes.
  uint64_t max_memory_bytes = uint64_t{1} << 30;
};

// The bytes the maker holds at its peak for files of these sizes: both
// files, the suffix array of the old one (4 bytes a byte) and the patch
// (about the new file's size, since every new byte has a diff or extra
// byte, and its steps).
[[nodiscard]] uint64_t PatchMakerMemoryBytes(uint64_t old_size, uint64_t new_size);

// The largest old file the suffix array can index (its positions are 32-bit).
inline constexpr uint64_t kMaxPatchOldSize = 0x7FFFFFFF;

// The raw patch that makes `new_file` from `old_file`, digests included;
// nullopt when the old file is above kMaxPatchOldSize or the maker would
// need more than `limits.max_memory_bytes` (the file then goes whole).
[[nodiscard]] std::optional<std::vector<uint8_t>> MakeBinaryPatch(
    std::span<const uint8_t> old_file, std::span<const uint8_t> new_file,
    const PatchMakerLimits& limits = {});

}  // namespace varnelo::publish
