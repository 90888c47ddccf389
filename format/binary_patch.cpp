/*
 * Rebuilds a new file from a patch and the old file in one forward pass. ReadBinaryPatchHeader
 * takes exactly the header's bytes from the source, and StepApplier then alternates ReadBlock and
 * ApplyBlock until the new size is reached. ReadBlock loads a block's step varints and extra bytes
 * into memory, while Add pulls the diff bytes from the same StepReader, so steps must run in order
 * and use their diff bytes in full before the next block's lengths can be read. Counters of used
 * bytes are held against the header's totals throughout, and the first error ends the run.
 */
#include "format/binary_patch.h"

#include <algorithm>
#include <vector>

namespace varnelo {

namespace {

using E = BinaryPatchError;

// Fills `buffer` from `source`; fewer bytes only where the patch ends.
bool ReadFully(BinaryPatchSource& source, std::span<uint8_t> buffer, size_t* filled) {
  *filled = 0;
  // A source may hand over fewer bytes than asked, so one Read is not enough to tell a short patch
  // from a slow one.
  while (*filled < buffer.size()) {
    size_t count = 0;
    const std::span<uint8_t> rest = buffer.subspan(*filled);
    // A count above the space offered is treated as a failed read; otherwise *filled could pass
    // the buffer's end and the next subspan would be invalid.
    if (!source.Read(rest, &count) || count > rest.size()) return false;
    if (count == 0) break;
    *filled += count;
  }
  // True also covers a patch that ended early, so the caller has to compare *filled with the size
  // it wanted.
  return true;
}

// The steps' bytes, read through a buffer of one chunk.
class StepReader {
 public:
  explicit StepReader(BinaryPatchSource& source)
      : source_(source), buffer_(kBinaryPatchChunkSize) {}

  E Byte(uint8_t* byte) {
    // Both positions start at 0, so the very first call refills too.
    if (next_ == end_) {
      if (E error = Refill(); error != E::kNone) return error;
    }
    *byte = buffer_[next_++];
    return E::kNone;
  }

  // Exactly out.size() bytes.
  E Bytes(std::span<uint8_t> out) {
    while (!out.empty()) {
      if (next_ == end_) {
        if (E error = Refill(); error != E::kNone) return error;
      }
      // Takes what the buffer still holds, then refills: with 10 bytes left and 25 wanted, 10 are
      // copied and the other 15 come from later reads.
      const size_t n = std::min(out.size(), end_ - next_);
      std::copy_n(buffer_.begin() + ptrdiff_t(next_), n, out.begin());
      next_ += n;
      out = out.subspan(n);
    }
    return E::kNone;
  }

  // kNone when the patch has ended here.
  E ExpectEnd() {
    // Bytes still buffered already prove that the patch goes on. With the buffer used up, one more
    // read must report the end, so here Refill's kTruncatedPatch is the good outcome.
    if (next_ != end_) return E::kTrailingBytes;
    const E error = Refill();
    if (error == E::kTruncatedPatch) return E::kNone;
    return error == E::kNone ? E::kTrailingBytes : error;
  }

 private:
  // Call only with the buffer used up, because new bytes overwrite it from the start. On an error
  // both positions stay as they were, so the buffer still counts as empty.
  E Refill() {
    size_t count = 0;
    if (!source_.Read(buffer_, &count) || count > buffer_.size()) return E::kPatchReadFailed;
    if (count == 0) return E::kTruncatedPatch;
    next_ = 0;
    end_ = count;
    return E::kNone;
  }

  BinaryPatchSource& source_;
  std::vector<uint8_t> buffer_;
  size_t next_ = 0;
  size_t end_ = 0;
};

struct Step {
  uint64_t seek_zigzag = 0;
  uint64_t add = 0;
  uint64_t copy = 0;
};

// Decodes a varint from `next_byte` (E(uint8_t*)), which says why bytes end.
template <typename NextByte>
E DecodeVarint(NextByte next_byte, uint64_t* value) {
  *value = 0;
  // Groups arrive lowest first: 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
  for (size_t i = 0; i < kMaxPatchVarintSize; ++i) {
    uint8_t byte = 0;
    if (E error = next_byte(&byte); error != E::kNone) return error;
    // The tenth group holds bit 63 alone and ends the varint.
    if (i == kMaxPatchVarintSize - 1 && byte > 1) return E::kBadVarint;
    *value |= uint64_t(byte & 0x7F) << (7 * i);
    // A last group of zero adds nothing, so 0x80 0x00 is refused as a second spelling of 0; the
    // single byte 0x00 is the valid one.
    if ((byte & 0x80) == 0) return byte == 0 && i > 0 ? E::kBadVarint : E::kNone;
  }
  return E::kBadVarint;  // not reached: the tenth byte ends the loop above
}

// Applies one patch and is used once, since the counters are not reset. It keeps references to the
// header, old file and sink, which must outlive Run.
class StepApplier {
 public:
  StepApplier(const BinaryPatchHeader& header, BinaryPatchSource& patch, BinaryPatchOldFile& old,
              BinaryPatchSink& sink)
      : header_(header),
        reader_(patch),
        old_(old),
        sink_(sink),
        made_bytes_(kBinaryPatchChunkSize),
        old_bytes_(kBinaryPatchChunkSize) {}

  E Run() {
    // ApplyBinaryPatchSteps can be called with a header that was never decoded, so the sizes are
    // checked again; the subtractions below rely on them.
    if (!BinaryPatchSizesValid(header_)) return E::kBadStreamSizes;
    if (old_.Size() != header_.old_size) return E::kOldSizeMismatch;
    while (made_ < header_.new_size) {
      // New bytes are still missing but the header allows no more steps, so no further block may
      // be read. A new size of 0 skips this loop altogether.
      if (control_used_ == header_.control_bytes) return E::kTotalsMismatch;
      if (E error = ReadBlock(); error != E::kNone) return error;
      if (E error = ApplyBlock(); error != E::kNone) return error;
    }
    if (control_used_ != header_.control_bytes || diff_used_ != header_.diff_bytes ||
        extra_used_ != header_.extra_bytes) {
      return E::kTotalsMismatch;
    }
    return reader_.ExpectEnd();
  }

 private:
  // A block's lengths, then its steps' varints and its extra bytes into
  // their buffers; its diff bytes stay in the patch for ApplyBlock.
  E ReadBlock() {
    uint64_t control_length = 0;
    uint64_t extra_length = 0;
    auto patch_byte = [this](uint8_t* byte) { return reader_.Byte(byte); };
    if (E error = DecodeVarint(patch_byte, &control_length); error != E::kNone) return error;
    if (E error = DecodeVarint(patch_byte, &extra_length); error != E::kNone) return error;
    // Three is the smallest step: three varints of one byte each. The upper bounds come before the
    // resizes below, so a patch cannot ask for a larger buffer.
    if (control_length < 3 || control_length > kMaxBlockControlBytes ||
        extra_length > kMaxBlockExtraBytes) {
      return E::kBadBlockSize;
    }
    // Comparing with what remains avoids a sum; the used counters never exceed the header's
    // totals, so the subtraction cannot wrap.
    if (control_length > header_.control_bytes - control_used_ ||
        extra_length > header_.extra_bytes - extra_used_) {
      return E::kStreamOverrun;
    }
    control_used_ += control_length;
    extra_used_ += extra_length;
    control_.resize(size_t(control_length));
    extra_.resize(size_t(extra_length));
    control_next_ = 0;
    extra_next_ = 0;
    if (E error = reader_.Bytes(control_); error != E::kNone) return error;
    return reader_.Bytes(extra_);
  }

  E ApplyBlock() {
    while (control_next_ < control_.size()) {
      Step step;
      if (E error = ReadStep(&step); error != E::kNone) return error;
      if (E error = CheckStep(step); error != E::kNone) return error;
      // The seek must be applied before Add, which reads from this position and moves it on past
      // the bytes it used.
      old_position_ = SoughtPosition(step.seek_zigzag);
      if (E error = Add(step.add); error != E::kNone) return error;
      if (E error = Copy(step.copy); error != E::kNone) return error;
    }
    // Extra bytes left over mean that the block declared more than its steps copy.
    return extra_next_ == extra_.size() ? E::kNone : E::kBlockMismatch;
  }

  E ReadStep(Step* step) {
    auto control_byte = [this](uint8_t* byte) {
      // A varint cut off by the end of the block's control bytes is the block's fault, not a
      // truncated patch.
      if (control_next_ == control_.size()) return E::kBlockMismatch;
      *byte = control_[control_next_++];
      return E::kNone;
    };
    for (uint64_t* value : {&step->seek_zigzag, &step->add, &step->copy}) {
      if (E error = DecodeVarint(control_byte, value); error != E::kNone) return error;
    }
    return E::kNone;
  }

  // The whole step against the bounds, before any of its bytes is made.
  E CheckStep(const Step& step) const {
    if (step.add == 0 && step.copy == 0) return E::kEmptyStep;
    const uint64_t new_left = header_.new_size - made_;
    // Written without add + copy, which could wrap. With 10 bytes left, add 4 and copy 7 fail
    // because 7 > 10 - 4.
    if (step.add > new_left || step.copy > new_left - step.add) return E::kPastNewEnd;
    if (step.add > header_.diff_bytes - diff_used_) return E::kStreamOverrun;
    if (step.copy > extra_.size() - extra_next_) return E::kBlockMismatch;
    // Zigzag: even values move forward by half, odd ones back by half + 1.
    const uint64_t distance = (step.seek_zigzag >> 1) + (step.seek_zigzag & 1);
    // For example, 6 moves forward by 3, and 5 moves back by 2 + 1 = 3.
    const bool back = (step.seek_zigzag & 1) != 0;
    if (distance > (back ? old_position_ : header_.old_size - old_position_)) {
      return E::kSeekOutOfRange;
    }
    // Must follow the range check above, as SoughtPosition does not guard against wrapping.
    if (step.add > header_.old_size - SoughtPosition(step.seek_zigzag)) return E::kAddPastOldEnd;
    return E::kNone;
  }

  // The old position after a seek that CheckStep accepted.
  uint64_t SoughtPosition(uint64_t seek_zigzag) const {
    const uint64_t distance = (seek_zigzag >> 1) + (seek_zigzag & 1);
    return (seek_zigzag & 1) != 0 ? old_position_ - distance : old_position_ + distance;
  }

  E Add(uint64_t count) {
    // The whole step is counted at once; CheckStep has made sure that it fits.
    diff_used_ += count;
    while (count > 0) {
      const size_t n = size_t(std::min<uint64_t>(count, kBinaryPatchChunkSize));
      const std::span<uint8_t> made(made_bytes_.data(), n);
      const std::span<uint8_t> old(old_bytes_.data(), n);
      if (E error = reader_.Bytes(made); error != E::kNone) return error;
      if (!old_.ReadAt(old_position_, old)) return E::kOldReadFailed;
      // The diff bytes are turned into new bytes in place, wrapping at 256: 0xF0 + 0x20 gives
      // 0x10.
      for (size_t i = 0; i < n; ++i) made[i] = uint8_t(made[i] + old[i]);
      if (!sink_.Write(made)) return E::kWriteFailed;
      old_position_ += n;
      made_ += n;
      count -= n;
    }
    return E::kNone;
  }

  // The bytes are already in memory, so the pieces only keep each Write within one chunk.
  // ReadBlock has counted them in extra_used_, so that counter is not touched here.
  E Copy(uint64_t count) {
    while (count > 0) {
      const size_t n = size_t(std::min<uint64_t>(count, kBinaryPatchChunkSize));
      if (!sink_.Write(std::span(extra_).subspan(extra_next_, n))) return E::kWriteFailed;
      extra_next_ += n;
      made_ += n;
      count -= n;
    }
    return E::kNone;
  }

  const BinaryPatchHeader& header_;
  StepReader reader_;
  BinaryPatchOldFile& old_;
  BinaryPatchSink& sink_;
  std::vector<uint8_t> made_bytes_;
  std::vector<uint8_t> old_bytes_;
  // The current block's steps and extra bytes, and how far they are used.
  std::vector<uint8_t> control_;
  std::vector<uint8_t> extra_;
  size_t control_next_ = 0;
  size_t extra_next_ = 0;
  uint64_t made_ = 0;
  uint64_t old_position_ = 0;
  uint64_t control_used_ = 0;  // of the header's control bytes, by the blocks read
  uint64_t diff_used_ = 0;
  uint64_t extra_used_ = 0;    // of the header's extra bytes, by the blocks read
};

}  // namespace

BinaryPatchError ReadBinaryPatchHeader(BinaryPatchSource& patch, uint64_t max_new_size,
                                       BinaryPatchHeader* header) {
  std::array<uint8_t, kBinaryPatchHeaderSize> bytes;
  size_t filled = 0;
  // ReadFully asks for no more than the header, so the first step's bytes stay in the source for
  // StepReader's own buffer.
  if (!ReadFully(patch, bytes, &filled)) return E::kPatchReadFailed;
  if (filled < bytes.size()) return E::kTruncatedHeader;
  BinaryPatchHeader read;
  if (E error = DecodeBinaryPatchHeader(bytes, &read); error != E::kNone) return error;
  if (read.new_size > max_new_size) return E::kNewFileTooLarge;
  *header = read;
  return E::kNone;
}

BinaryPatchError ApplyBinaryPatchSteps(const BinaryPatchHeader& header, BinaryPatchSource& patch,
                                       BinaryPatchOldFile& old, BinaryPatchSink& sink) {
  return StepApplier(header, patch, old, sink).Run();
}

BinaryPatchError ApplyBinaryPatch(BinaryPatchSource& patch, BinaryPatchOldFile& old,
                                  BinaryPatchSink& sink, uint64_t max_new_size,
                                  BinaryPatchHeader* header) {
  BinaryPatchHeader read;
  if (E error = ReadBinaryPatchHeader(patch, max_new_size, &read); error != E::kNone) {
    return error;
  }
  // Handed over before the steps run, so the caller has the header even when applying fails.
  if (header != nullptr) *header = read;
  return ApplyBinaryPatchSteps(read, patch, old, sink);
}

}  // namespace varnelo
