#include "tools/publish/patches/patch_maker.h"

#include <divsufsort.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "format/binary_patch_format.h"

namespace varnelo::publish {

namespace {

using Bytes = std::span<const uint8_t>;

Sha256Digest Sha256Of(Bytes bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    throw std::runtime_error("SHA-256 failed in OpenSSL");
  }
  return digest;
}

// A run of the new file found in the old one.
struct Match {
  int64_t old_position = 0;
  int64_t length = 0;
};

// Every suffix of the old file in sorted order, for finding the longest
// prefix of any text that occurs in the old file.
class SuffixIndex {
 public:
  explicit SuffixIndex(Bytes old) : old_(old), order_(old.size()) {
    if (!old.empty() && divsufsort(old.data(), order_.data(), saidx_t(old.size())) != 0) {
      throw std::runtime_error("divsufsort failed");
    }
  }

  // The longest prefix of `text` that occurs in the old file, and where;
  // length 0 when none does.
  Match Longest(Bytes text) const {
    if (order_.empty()) return {};
    // The sorted place of `text` lies between order_[low] and order_[high];
    // the longest common prefix is with one of these two neighbours.
    size_t low = 0;
    size_t high = order_.size() - 1;
    while (high - low > 1) {
      const size_t middle = low + (high - low) / 2;
      if (SuffixBefore(order_[middle], text)) {
        low = middle;
      } else {
        high = middle;
      }
    }
    const Match at_low = MatchAt(order_[low], text);
    const Match at_high = MatchAt(order_[high], text);
    return at_low.length >= at_high.length ? at_low : at_high;
  }

 private:
  bool SuffixBefore(saidx_t start, Bytes text) const {
    const Bytes suffix = old_.subspan(size_t(start));
    const size_t n = std::min(suffix.size(), text.size());
    const int order = n == 0 ? 0 : std::memcmp(suffix.data(), text.data(), n);
    return order != 0 ? order < 0 : suffix.size() < text.size();
  }

  Match MatchAt(saidx_t start, Bytes text) const {
    const Bytes suffix = old_.subspan(size_t(start));
    const size_t n = std::min(suffix.size(), text.size());
    const auto differ = std::mismatch(suffix.begin(), suffix.begin() + ptrdiff_t(n), text.begin());
    return {start, int64_t(differ.first - suffix.begin())};
  }

  Bytes old_;
  std::vector<saidx_t> order_;
};

// Writes the steps after the header in blocks (binary_patch_format.h),
// tracking the applier's old position so that each step carries the seek
// to its own old bytes. A block is written when the next step would take
// its steps or extra bytes past the applier's bounds.
class StepWriter {
 public:
  StepWriter(Bytes old_file, Bytes new_file, std::vector<uint8_t>* out)
      : old_(old_file), new_(new_file), out_(out) {}

  // new[new_from, +add) from old[old_from, +add) plus diff bytes, then
  // new[new_from + add, +copy) as extra bytes.
  void Step(int64_t new_from, int64_t old_from, int64_t add, int64_t copy) {
    // Extra bytes beyond one block's bound go on in steps of their own.
    constexpr int64_t kMaxCopy = int64_t(kMaxBlockExtraBytes);
    int64_t copied = std::min(copy, kMaxCopy);
    Put(new_from, old_from, add, copied);
    while (copied < copy) {
      const int64_t n = std::min(copy - copied, kMaxCopy);
      Put(new_from + add + copied, 0, 0, n);
      copied += n;
    }
  }

  // Writes the last block.
  void Finish() { Flush(); }

  // The header's stream sizes so far.
  const BinaryPatchHeader& totals() const { return header_; }

 private:
  struct Add {
    int64_t new_from;
    int64_t old_from;
    int64_t count;
  };

  void Put(int64_t new_from, int64_t old_from, int64_t add, int64_t copy) {
    if (add == 0 && copy == 0) return;
    std::vector<uint8_t>& step = step_;
    step.clear();
    AppendPatchVarint(ZigZagEncode(add == 0 ? 0 : old_from - old_position_), &step);
    AppendPatchVarint(uint64_t(add), &step);
    AppendPatchVarint(uint64_t(copy), &step);
    if (control_.size() + step.size() > kMaxBlockControlBytes ||
        extra_.size() + uint64_t(copy) > kMaxBlockExtraBytes) {
      Flush();
    }
    control_.insert(control_.end(), step.begin(), step.end());
    const auto extra = new_.begin() + ptrdiff_t(new_from + add);
    extra_.insert(extra_.end(), extra, extra + ptrdiff_t(copy));
    if (add != 0) adds_.push_back({new_from, old_from, add});
    header_.control_bytes += step.size();
    header_.diff_bytes += uint64_t(add);
    header_.extra_bytes += uint64_t(copy);
    if (add != 0) old_position_ = old_from + add;
  }

  void Flush() {
    if (control_.empty()) return;
    AppendPatchVarint(control_.size(), out_);
    AppendPatchVarint(extra_.size(), out_);
    out_->insert(out_->end(), control_.begin(), control_.end());
    out_->insert(out_->end(), extra_.begin(), extra_.end());
    for (const Add& add : adds_) {
      for (int64_t i = 0; i < add.count; ++i) {
        out_->push_back(
            uint8_t(new_[size_t(add.new_from + i)] - old_[size_t(add.old_from + i)]));
      }
    }
    control_.clear();
    extra_.clear();
    adds_.clear();
  }

  Bytes old_;
  Bytes new_;
  std::vector<uint8_t>* out_;
  BinaryPatchHeader header_;
  int64_t old_position_ = 0;
  std::vector<uint8_t> step_;  // the varints of the step being put
  // The block being gathered.
  std::vector<uint8_t> control_;
  std::vector<uint8_t> extra_;
  std::vector<Add> adds_;
};

// The scan of the new file. An alignment pairs new position p with old
// position p + offset; the current one is the last match taken. At each
// position the longest match is looked up; it is taken when it beats what
// the current alignment already explains over the same bytes by more than
// 8 bytes, and skipped over when the current alignment explains it fully.
// A taken match closes the stretch since the last one: the old alignment
// is extended forward over it, the new match backward, each as far as
// their agreeing bytes most exceed half, and an overlap of the two is split
// where it favours them most; what neither covers becomes extra bytes.
//
// The lookups that decide compare at most kLongestLook bytes; only a match
// that is taken is looked up again whole (the scan then moves past it, so
// that costs about as much per byte as the short lookups). The bound keeps
// the work per position small where the scan steps one byte at a time
// through a long match that the current alignment nearly explains (a run of
// zeros whose aligned copy holds a few other bytes): there each step would
// compare the whole run, and the time would grow with the square of the
// run's length.
class Scan {
 public:
  static constexpr int64_t kLongestLook = 256;

  Scan(Bytes old_file, Bytes new_file, StepWriter* writer)
      : old_(old_file), new_(new_file), old_size_(int64_t(old_file.size())),
        new_size_(int64_t(new_file.size())), index_(old_file), writer_(writer) {}

  void Run() {
    int64_t scan = 0;
    Match match;
    while (scan < new_size_) {
      // Bytes of new[scan, scored) on which the current alignment agrees.
      int64_t agreeing = 0;
      scan += match.length;
      int64_t scored = scan;
      for (; scan < new_size_; ++scan) {
        const int64_t look = std::min(kLongestLook, new_size_ - scan);
        match = index_.Longest(new_.subspan(size_t(scan), size_t(look)));
        for (; scored < scan + match.length; ++scored) agreeing += AgreesAt(scored);
        if ((match.length == agreeing && match.length != 0) || match.length > agreeing + 8) break;
        agreeing -= AgreesAt(scan);
      }
      if (match.length == agreeing && scan < new_size_) continue;
      // The match to be taken: its whole length, and among runs that share
      // the compared bytes the one that goes on longest.
      if (match.length == kLongestLook) match = index_.Longest(new_.subspan(size_t(scan)));
      Close(scan, match);
    }
  }

 private:
  // Whether the current alignment agrees at new position `p`.
  int64_t AgreesAt(int64_t p) const {
    const int64_t o = p + offset_;
    return o >= 0 && o < old_size_ && old_[size_t(o)] == new_[size_t(p)] ? 1 : 0;
  }

  // Ends the stretch [covered_, scan) with the match found at `scan`
  // (none when scan is the new file's end).
  void Close(int64_t scan, const Match& match) {
    int64_t forward = ForwardLength(scan);
    int64_t backward = scan < new_size_ ? BackwardLength(scan, match) : 0;
    const int64_t overlap = covered_ + forward - (scan - backward);
    if (overlap > 0) {
      const int64_t split = OverlapSplit(scan - backward, overlap, match.old_position - backward);
      forward = scan - backward - covered_ + split;
      backward -= split;
    }
    const int64_t extra_from = covered_ + forward;
    writer_->Step(covered_, covered_old_, forward, scan - backward - extra_from);
    covered_ = scan - backward;
    covered_old_ = match.old_position - backward;
    offset_ = match.old_position - scan;
  }

  // How far the current alignment reaches forward from covered_ toward
  // `scan`: the length where its agreeing bytes most exceed half.
  int64_t ForwardLength(int64_t scan) const {
    int64_t best = 0;
    int64_t best_score = 0;
    int64_t agree = 0;
    for (int64_t i = 0; covered_ + i < scan && covered_old_ + i < old_size_;) {
      agree += old_[size_t(covered_old_ + i)] == new_[size_t(covered_ + i)];
      ++i;
      if (2 * agree - i > best_score) best_score = 2 * agree - i, best = i;
    }
    return best;
  }

  // The same for the match at `scan`, backward toward covered_.
  int64_t BackwardLength(int64_t scan, const Match& match) const {
    int64_t best = 0;
    int64_t best_score = 0;
    int64_t agree = 0;
    for (int64_t i = 1; scan - i >= covered_ && match.old_position - i >= 0; ++i) {
      agree += old_[size_t(match.old_position - i)] == new_[size_t(scan - i)];
      if (2 * agree - i > best_score) best_score = 2 * agree - i, best = i;
    }
    return best;
  }

  // Where in new[start, +overlap), claimed by both extensions, the forward
  // one should end: the split that gives the most agreeing bytes in all.
  int64_t OverlapSplit(int64_t start, int64_t overlap, int64_t backward_old) const {
    const int64_t forward_old = covered_old_ + (start - covered_);
    int64_t gain = 0;
    int64_t best_gain = 0;
    int64_t split = 0;
    for (int64_t i = 0; i < overlap; ++i) {
      const uint8_t byte = new_[size_t(start + i)];
      gain += old_[size_t(forward_old + i)] == byte;
      gain -= old_[size_t(backward_old + i)] == byte;
      if (gain > best_gain) best_gain = gain, split = i + 1;
    }
    return split;
  }

  Bytes old_;
  Bytes new_;
  int64_t old_size_;
  int64_t new_size_;
  SuffixIndex index_;
  StepWriter* writer_;
  int64_t covered_ = 0;      // new bytes before this are in steps
  int64_t covered_old_ = 0;  // where the current alignment starts in the old file
  int64_t offset_ = 0;       // old position - new position of the current alignment
};

}  // namespace

uint64_t PatchMakerMemoryBytes(uint64_t old_size, uint64_t new_size) {
  const uint64_t files = old_size + new_size;
  const uint64_t suffix_array = old_size * sizeof(saidx_t);
  // The patch, and the block being gathered.
  const uint64_t patch = kBinaryPatchHeaderSize + new_size + new_size / 8 +
                         2 * (kMaxBlockControlBytes + kMaxBlockExtraBytes);
  return files + suffix_array + patch;
}

std::optional<std::vector<uint8_t>> MakeBinaryPatch(Bytes old_file, Bytes new_file,
                                                    const PatchMakerLimits& limits) {
  if (old_file.size() > kMaxPatchOldSize || new_file.size() > kMaxBinaryPatchFileSize ||
      PatchMakerMemoryBytes(old_file.size(), new_file.size()) > limits.max_memory_bytes) {
    return std::nullopt;
  }
  std::vector<uint8_t> patch(kBinaryPatchHeaderSize);
  // Room for steps of a few bytes each, so that the patch is not moved as
  // it grows; pages that are never written take no memory.
  patch.reserve(kBinaryPatchHeaderSize + new_file.size() + new_file.size() / 2 + 64);
  StepWriter writer(old_file, new_file, &patch);
  Scan(old_file, new_file, &writer).Run();
  writer.Finish();

  BinaryPatchHeader header = writer.totals();
  header.old_size = old_file.size();
  header.new_size = new_file.size();
  header.old_sha256 = Sha256Of(old_file);
  header.new_sha256 = Sha256Of(new_file);
  const auto header_bytes = EncodeBinaryPatchHeader(header);
  std::copy(header_bytes.begin(), header_bytes.end(), patch.begin());
  return patch;
}

}  // namespace varnelo::publish
