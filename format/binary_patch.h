// Applying a raw binary patch (binary_patch_format.h) in bounded memory:
// the patch is read front to back, the old file at the offsets the steps
// name, and the new file is written front to back. Whatever the sizes, the
// applier holds three buffers of kBinaryPatchChunkSize bytes and one
// block's steps and extra bytes (at most kMaxBlockControlBytes and
// kMaxBlockExtraBytes): under 1.5 MiB.
//
// Every value of the patch is checked before it is used: a patch that
// breaks the format's rules is refused with its error, and the sink has
// then received only the output of the steps before the refused one (each
// step is checked whole before any of its bytes is written), or a prefix of
// the refused step's output when the patch ends or a reader fails inside
// it. The caller deletes what was written after any error.
//
// The applier does not check digests; its callers do, each its own way (the
// header comes first, from ReadBinaryPatchHeader). The maker's --apply-patch
// compares the old file's SHA-256 with the header's old_sha256 before
// applying and the new file's with new_sha256 after. The installer does not
// read the old file again for its SHA-256: it applies a patch only to an
// installed file whose MD5 and stamp show it to be the version the patch
// starts from (update/patch_base.h), and checks the new file by new_sha256
// and the list's MD5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/binary_patch_format.h"

namespace varnelo {

// The largest piece the applier reads or writes at once.
inline constexpr size_t kBinaryPatchChunkSize = 64 * 1024;

// The raw patch's bytes in order.
class BinaryPatchSource {
 public:
  virtual ~BinaryPatchSource() = default;
  // Puts the next bytes into `buffer` (at most its size) and sets `*count`
  // to their number: 0 only at the end of the patch. False: reading failed.
  [[nodiscard]] virtual bool Read(std::span<uint8_t> buffer, size_t* count) = 0;
};

// The installed file the patch was made from.
class BinaryPatchOldFile {
 public:
  virtual ~BinaryPatchOldFile() = default;
  virtual uint64_t Size() const = 0;
  // Fills all of `buffer` from `offset` on; the applier asks only inside
  // [0, Size()). False: reading failed.
  [[nodiscard]] virtual bool ReadAt(uint64_t offset, std::span<uint8_t> buffer) = 0;
};

// Where the new file goes, front to back.
class BinaryPatchSink {
 public:
  virtual ~BinaryPatchSink() = default;
  // False: writing failed (or the caller wants the applier to stop).
  [[nodiscard]] virtual bool Write(std::span<const uint8_t> bytes) = 0;
};

// Reads the header from the start of `patch` and checks it, with the new
// size at most `max_new_size` (what the caller expects of the file, e.g.
// the list's limit). On success `patch` stands at the first step.
[[nodiscard]] BinaryPatchError ReadBinaryPatchHeader(BinaryPatchSource& patch,
                                                     uint64_t max_new_size,
                                                     BinaryPatchHeader* header);

// Applies the steps that follow `header` in `patch` (as ReadBinaryPatchHeader
// left it) to `old`, whose size must be header.old_size, writing the new
// file to `sink`.
[[nodiscard]] BinaryPatchError ApplyBinaryPatchSteps(const BinaryPatchHeader& header,
                                                     BinaryPatchSource& patch,
                                                     BinaryPatchOldFile& old,
                                                     BinaryPatchSink& sink);

// Both in one: the header (given back through `header` when not null), then
// the steps.
[[nodiscard]] BinaryPatchError ApplyBinaryPatch(BinaryPatchSource& patch, BinaryPatchOldFile& old,
                                                BinaryPatchSink& sink, uint64_t max_new_size,
                                                BinaryPatchHeader* header = nullptr);

}  // namespace varnelo
