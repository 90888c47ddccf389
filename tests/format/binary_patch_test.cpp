// The raw binary patch's encoding and its applier, on patches made by hand:
// the header and varints against known bytes, steps applied, and hostile
// patches refused with their error and no byte written past the last valid
// step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "format/binary_patch.h"
#include "format/binary_patch_format.h"

namespace varnelo {
namespace {

using std::string_literals::operator""s;
using E = BinaryPatchError;

// Two lowercase digits per byte, high half first, so 0xAC becomes "ac". Failed comparisons then
// print readable bytes where raw ones would not show.
std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 15]};
  return text;
}

// The patch's bytes, handed out in pieces of at most `piece` bytes; records
// the largest buffer asked for.
class MemorySource : public BinaryPatchSource {
 public:
  // Without a `piece` the source hands out as much as the buffer holds. A small piece forces short
  // reads, which a reader must join itself.
  explicit MemorySource(std::string bytes, size_t piece = SIZE_MAX)
      : bytes_(std::move(bytes)), piece_(piece) {}
  // A short count is no error, and at the end of the bytes the call succeeds with a count of 0.
  // False is kept for a failed read, so the applier can tell a truncated patch from a broken
  // source.
  bool Read(std::span<uint8_t> buffer, size_t* count) override {
    largest_request = std::max(largest_request, buffer.size());
    // The mark is tested before the copy, so a call that starts below it still gets its bytes,
    // even those beyond the mark, and the next call fails. With `fail_at` 10, a first request of
    // 100 bytes succeeds and the second is refused.
    if (fail_at && next_ >= *fail_at) return false;
    *count = std::min({buffer.size(), bytes_.size() - next_, piece_});
    std::copy_n(bytes_.begin() + ptrdiff_t(next_), *count, buffer.begin());
    next_ += *count;
    return true;
  }
  std::optional<size_t> fail_at;  // reading fails once this many bytes were given
  size_t largest_request = 0;

 private:
  std::string bytes_;
  size_t piece_;
  size_t next_ = 0;
};

// The old file held in memory. Unlike the source it has no short reads: ReadAt either fills the
// whole buffer or fails, and it keeps no position between calls.
class MemoryOld : public BinaryPatchOldFile {
 public:
  explicit MemoryOld(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    // The applier promises to stay inside the file.
    EXPECT_LE(offset + buffer.size(), bytes_.size());
    // Recorded before the failure switch is looked at, so a refused request counts as well.
    largest_request = std::max(largest_request, buffer.size());
    if (fail) return false;
    std::copy_n(bytes_.begin() + ptrdiff_t(offset), buffer.size(), buffer.begin());
    return true;
  }
  bool fail = false;
  size_t largest_request = 0;

 private:
  std::string bytes_;
};

// Collects the new file. Each successful write is appended, so `written` shows exactly how far the
// applier came before it stopped; a failed write adds nothing.
class MemorySink : public BinaryPatchSink {
 public:
  bool Write(std::span<const uint8_t> bytes) override {
    largest_write = std::max(largest_write, bytes.size());
    if (fail) return false;
    written.append(bytes.begin(), bytes.end());
    return true;
  }
  std::string written;
  bool fail = false;
  size_t largest_write = 0;
};

// Encodes with the production function, so the hand-made patches rely on AppendPatchVarint.
// VarintsAndZigZag checks that function against fixed bytes.
std::string Varint(uint64_t value) {
  std::vector<uint8_t> bytes;
  AppendPatchVarint(value, &bytes);
  return {bytes.begin(), bytes.end()};
}

// One step as a test writes it: its three values, or other control bytes
// in their place, and its diff and extra bytes. A step starts a block when
// it is the first or says so; `block_lengths` then replaces the block's two
// lengths.
struct TestStep {
  // Sets the plain values and leaves the overrides unset, so a test assigns `control`, `new_block`
  // or `block_lengths` afterwards on the one step it wants to spoil.
  TestStep(int64_t seek_by, uint64_t add_count, uint64_t copy_count, std::string step_bytes)
      : seek(seek_by), add(add_count), copy(copy_count), bytes(std::move(step_bytes)) {}
  int64_t seek = 0;
  uint64_t add = 0;
  uint64_t copy = 0;
  std::string bytes;  // diff bytes (the first `add`), then extra bytes
  // Replaces the step's three varints in the patch. The header totals still count `add` and
  // `copy`, so a step with broken control bytes sits under a header that adds up.
  std::optional<std::string> control;
  bool new_block = false;
  // Looked at on the first step of a block; on a later step of the same block it has no effect.
  std::optional<std::string> block_lengths;
};

// A patch whose header totals follow its steps unless set.
struct TestPatch {
  // No sizes and no steps: the valid patch from an empty file to an empty file, which is a header
  // with nothing behind it.
  TestPatch() = default;
  TestPatch(uint64_t old_bytes, uint64_t new_bytes, std::vector<TestStep> step_list = {})
      : old_size(old_bytes), new_size(new_bytes), steps(std::move(step_list)) {}
  uint64_t old_size = 0;
  uint64_t new_size = 0;
  std::vector<TestStep> steps;
  // A set value replaces the sum counted from the steps. Tests use this to make a header lie, or
  // to keep its sums consistent while a step lies.
  std::optional<uint64_t> control_bytes, diff_bytes, extra_bytes;
  std::string after;  // bytes after the blocks

  // Walks the steps once, gathering control, extra and diff bytes for the current block and adding
  // up the header totals. The header is encoded last, because its totals are known only after the
  // walk, and is then put in front of the blocks.
  std::string Bytes() const {
    BinaryPatchHeader header;
    header.old_size = old_size;
    header.new_size = new_size;
    // Filler digests that belong to neither file. Patches carrying them still apply with kNone, so
    // a successful result says nothing about the digests; comparing them is left to the caller.
    header.old_sha256.fill(0x11);
    header.new_sha256.fill(0x22);
    std::string body;
    std::string control, extra, diff;
    std::optional<std::string> lengths;
    auto end_block = [&] {
      // Nothing gathered means no block. A patch without steps therefore gets no pair of zero
      // lengths, and `new_block` on the very first step does not put an empty block before it.
      if (control.empty() && extra.empty() && diff.empty()) return;
      // A block is its control length, its extra length, then control, extra and diff bytes. No
      // length is stored for the diff bytes; their number follows from the adds of the block's
      // steps.
      body += lengths.value_or(Varint(control.size()) + Varint(extra.size())) + control + extra +
              diff;
      control.clear(), extra.clear(), diff.clear();
    };
    for (const TestStep& step : steps) {
      if (step.new_block) end_block();
      // Empty control bytes mark the start of a block, here or just after end_block cleared them,
      // so this takes the override from the block's first step.
      if (control.empty()) lengths = step.block_lengths;
      const std::string step_control =
          step.control.value_or(Varint(ZigZagEncode(step.seek)) + Varint(step.add) +
                                Varint(step.copy));
      control += step_control;
      // Tests claim adds larger than the bytes they supply, up to the largest 64-bit value.
      // Without the minimum, the second substr below would start past the end of the string and
      // throw. An add of 4 with three bytes gives three diff bytes and no extra bytes.
      const size_t diff_size = size_t(std::min<uint64_t>(step.add, step.bytes.size()));
      diff += step.bytes.substr(0, diff_size);
      extra += step.bytes.substr(diff_size);
      header.control_bytes += step_control.size();
      // Counts what the step claims, not the bytes it carries. An add of kMax after one of 5 wraps
      // this sum to 4, which is why such tests set `diff_bytes` themselves.
      header.diff_bytes += step.add;
      header.extra_bytes += step.copy;
    }
    end_block();
    // Overrides come after the counting, so each one replaces its whole total and leaves the other
    // two as counted.
    header.control_bytes = control_bytes.value_or(header.control_bytes);
    header.diff_bytes = diff_bytes.value_or(header.diff_bytes);
    header.extra_bytes = extra_bytes.value_or(header.extra_bytes);
    const auto head = EncodeBinaryPatchHeader(header);
    return std::string(head.begin(), head.end()) + body + after;
  }
};

// Used for totals that wrap: kMax + 11 is 10 in 64 bits, the size of kNew, so a plain sum of the
// stream sizes would look right.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
const std::string kOld = "abcdefghij";
const std::string kNew = "abXdeQQhij";

// kOld -> kNew: "abcde" with 'c' changed to 'X', "QQ" new, then "hij".
TestPatch SamplePatch() {
  TestPatch patch;
  patch.old_size = kOld.size();
  patch.new_size = kNew.size();
  // Diff bytes are added to old bytes modulo 256: 'c' is 0x63, and 0x63 + 0xf5 = 0x158, which
  // leaves 0x58, 'X'. The first step ends at old offset 5, and the seek of 2 leads to 7, where
  // "hij" starts. The s suffix keeps the zero bytes, which would otherwise end the literal.
  patch.steps = {{0, 5, 2, "\0\0\xf5\0\0QQ"s}, {2, 3, 0, "\0\0\0"s}};
  return patch;
}

// The same two steps and totals, but the second step gets its own block of 8 bytes: two lengths,
// three control bytes, no extra bytes and three diff bytes. Cutting 8 bytes off the end therefore
// stops exactly between the blocks.
TestPatch TwoBlocks() {
  TestPatch patch = SamplePatch();
  patch.steps[1].new_block = true;
  return patch;
}

// The result together with what reached the sink, because a refused patch may already have written
// its earlier steps.
struct Applied {
  E error;
  std::string written;
};

// Runs one patch on fresh objects, with the source handing out as much as is asked. The default
// maximum of 1 MiB lies far above the small files used with it.
Applied Apply(const std::string& patch, const std::string& old,
              uint64_t max_new_size = 1 << 20) {
  MemorySource source(patch);
  MemoryOld old_file(old);
  MemorySink sink;
  const E error = ApplyBinaryPatch(source, old_file, sink, max_new_size);
  return {error, sink.written};
}

TEST(BinaryPatchFormat, HeaderBytes) {
  BinaryPatchHeader header;
  // Each byte of the two sizes differs from the others, so a swapped byte order or swapped fields
  // would show in the expected text.
  header.old_size = 0x0102030405060708;
  header.new_size = 0x1112131415161718;
  for (size_t i = 0; i < 32; ++i) {
    header.old_sha256[i] = uint8_t(i);
    // Runs from e0 to ef twice, so it shares no byte with the old digest, which runs from 00 to
    // 1f.
    header.new_sha256[i] = uint8_t(0xE0 + i % 16);
  }
  header.control_bytes = 0x21;
  header.diff_bytes = 0x31;
  header.extra_bytes = 0x0101;
  const auto bytes = EncodeBinaryPatchHeader(header);
  EXPECT_EQ(Hex(bytes),
            "56524e4c44494646"  // "VRNLDIFF"
            "01000000"          // version 1
            "0807060504030201"  // old size
            "1817161514131211"  // new size
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
            "e0e1e2e3e4e5e6e7e8e9eaebecedeeefe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
            "2100000000000000"
            "3100000000000000"
            "0101000000000000");
  // The sizes above are out of bounds for a patch; decoding sees them so.
  BinaryPatchHeader read;
  EXPECT_EQ(DecodeBinaryPatchHeader(bytes, &read), E::kBadStreamSizes);

  header.old_size = 7;
  // Now the header is consistent: 0x31 diff bytes and 0x31 extra bytes make 0x62 new bytes.
  // Before, 0x31 + 0x0101 did not match the new size either.
  header.new_size = 0x62;
  header.extra_bytes = 0x31;
  const auto valid = EncodeBinaryPatchHeader(header);
  // The fields read below mean something only after a successful decode, so the test stops here
  // otherwise.
  ASSERT_EQ(DecodeBinaryPatchHeader(valid, &read), E::kNone);
  EXPECT_EQ(read.old_size, 7u);
  EXPECT_EQ(read.new_size, 0x62u);
  EXPECT_EQ(read.old_sha256, header.old_sha256);
  EXPECT_EQ(read.new_sha256, header.new_sha256);
  EXPECT_EQ(read.control_bytes, 0x21u);
  EXPECT_EQ(read.diff_bytes, 0x31u);
  EXPECT_EQ(read.extra_bytes, 0x31u);
}

TEST(BinaryPatchFormat, VarintsAndZigZag) {
  // Seven bits to a byte, lowest group first, with the high bit set on all but the last byte. 300
  // is 2 * 128 + 44: 44 is 0x2c, with the high bit 0xac, then 02. The pairs 127/128 and
  // 16383/16384 stand on both sides of a change in length, and the largest value needs ten bytes.
  const struct {
    uint64_t value;
    const char* hex;
  } varints[] = {
      {0, "00"},
      {1, "01"},
      {127, "7f"},
      {128, "8001"},
      {300, "ac02"},
      {16383, "ff7f"},
      {16384, "808001"},
      {uint64_t{1} << 63, "80808080808080808001"},
      {std::numeric_limits<uint64_t>::max(), "ffffffffffffffffff01"},
  };
  for (const auto& c : varints) {
    // The byte already in the vector must survive: the function appends, and it returns the number
    // of bytes added, not the vector's size.
    std::vector<uint8_t> bytes{0xEE};
    EXPECT_EQ(AppendPatchVarint(c.value, &bytes), std::string(c.hex).size() / 2);
    EXPECT_EQ(Hex(bytes), "ee" + std::string(c.hex)) << c.value;
  }
  // Zigzag maps n >= 0 to 2n and n < 0 to -2n - 1, so small seeks in either direction stay short
  // as varints. The two extremes show that the mapping covers the full range without overflow.
  const struct {
    int64_t value;
    uint64_t zigzag;
  } zigzags[] = {
      {0, 0},
      {-1, 1},
      {1, 2},
      {-2, 3},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max() - 1},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& c : zigzags) EXPECT_EQ(ZigZagEncode(c.value), c.zigzag) << c.value;
}

TEST(BinaryPatchFormat, EveryErrorHasItsOwnName) {
  std::set<std::string> names;
  // The loop ends at kWriteFailed, so an error added behind that value would go untested until
  // this bound moves.
  for (int i = 0; i <= int(E::kWriteFailed); ++i) {
    const std::string name = to_string(E(i));
    EXPECT_NE(name, "?") << i;
    // insert reports false for a name already in the set, which catches two errors sharing one
    // text.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

TEST(BinaryPatchApply, HandMadePatches) {
  // The backward seeks on "abc": seek 2 and add 1 give "c" and leave the position at 3; seek -3
  // returns to 0 and adds "abc"; seek -3 again, with diff bytes of 1, gives "bcd", and "!!"
  // follows. A seek to offset 3, just behind the last byte, is allowed because that step adds
  // nothing.
  const struct {
    const char* what;
    TestPatch patch;
    std::string old;
    std::string made;
  } cases[] = {
      {"diff and extra bytes, a forward seek", SamplePatch(), kOld, kNew},
      {"empty to empty", {}, "", ""},
      {"empty old, extra bytes only", {0, 3, {{0, 0, 3, "xyz"}}}, "", "xyz"},
      {"old to empty", {3, 0, {}}, "abc", ""},
      {"backward seek reuses old bytes", {3, 9, {{2, 1, 0, "\0"s}, {-3, 3, 0, "\0\0\0"s},
                                                 {-3, 3, 2, "\x01\x01\x01!!"s}}},
       "abc", "cabcbcd!!"},
      {"seek to the very end, then extra bytes", {3, 2, {{3, 0, 2, "zz"}}}, "abc", "zz"},
      {"a block for each step", TwoBlocks(), kOld, kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Applied applied = Apply(c.patch.Bytes(), c.old);
    EXPECT_EQ(applied.error, E::kNone) << to_string(applied.error);
    EXPECT_EQ(applied.written, c.made);
  }
}

TEST(BinaryPatchApply, HostilePatchesRefused) {
  // Behind the header lie 18 bytes: lengths 06 02, control 00 05 02 04 03 00, extra "QQ", then
  // eight diff bytes. The cuts below count on this: header plus 9 ends after the first Q, and
  // dropping 3 bytes leaves the first step's five diff bytes whole.
  const std::string valid = SamplePatch().Bytes();
  // What the sink holds when the second step is at fault. Steps are written as they are applied,
  // and a later refusal does not take them back.
  const std::string first_step = "abXdeQQ";
  // Changes the structure and encodes it anew, so the totals follow the steps. Where a change
  // would upset the sum of diff and extra bytes, the case sets totals that again make 10;
  // otherwise the header check would answer kBadStreamSizes before the steps were reached.
  auto with = [](auto change) {
    TestPatch patch = SamplePatch();
    change(patch);
    return patch.Bytes();
  };
  // Starts from a patch without steps, for headers whose sizes alone are wrong.
  auto with_sizes = [](uint64_t old_size, uint64_t new_size, auto change) {
    TestPatch patch(old_size, new_size);
    change(patch);
    return patch.Bytes();
  };
  // Overwrites bytes of the encoded patch without changing its length, for header fields TestPatch
  // cannot set: the magic at offset 0 and the version at offset 8.
  auto at = [&valid](size_t offset, const std::string& bytes) {
    std::string patch = valid;
    patch.replace(offset, bytes.size(), bytes);
    return patch;
  };
  const struct {
    const char* what;
    std::string patch;
    E error;
    // The default expects refusal before the first write. Cases that fail later name the exact
    // bytes written until then.
    std::string written = "";
    std::string old = kOld;
    uint64_t max_new_size = 1 << 20;
  } cases[] = {
      {"nothing", "", E::kTruncatedHeader},
      {"a header short of one byte", valid.substr(0, kBinaryPatchHeaderSize - 1),
       E::kTruncatedHeader},
      {"wrong magic", at(0, "VRNLDIFG"), E::kWrongMagic},
      {"format version 2", at(8, "\x02"), E::kUnsupportedVersion},
      {"format version 0", at(8, "\x00"s), E::kUnsupportedVersion},
      {"new size above the caller's maximum", valid, E::kNewFileTooLarge, "", kOld, 9},
      {"old file of another size", valid, E::kOldSizeMismatch, "", kOld + "k"},
      {"old size above the format's bound",
       with([](TestPatch& p) { p.old_size = kMaxBinaryPatchFileSize + 1; }), E::kBadStreamSizes},
      {"diff and extra bytes short of the new size",
       with([](TestPatch& p) { p.new_size = 11; }), E::kBadStreamSizes},
      {"stream sizes whose sum wraps to the new size",
       with([](TestPatch& p) { p.diff_bytes = kMax, p.extra_bytes = 11; }),
       E::kBadStreamSizes},
      {"no control bytes for a new file", with([](TestPatch& p) { p.control_bytes = 0; }),
       E::kBadStreamSizes},
      {"control bytes for an empty new file",
       with_sizes(3, 0, [](TestPatch& p) { p.control_bytes = 3; }), E::kBadStreamSizes, "", "abc"},
      {"patch ends inside a block's lengths", valid.substr(0, kBinaryPatchHeaderSize + 1),
       E::kTruncatedPatch},
      {"patch ends inside a block's extra bytes", valid.substr(0, kBinaryPatchHeaderSize + 9),
       E::kTruncatedPatch},
      {"patch ends inside the first step's diff bytes", valid.substr(0, valid.size() - 6),
       E::kTruncatedPatch},
      {"patch ends between blocks", TwoBlocks().Bytes().substr(0, TwoBlocks().Bytes().size() - 8),
       E::kTruncatedPatch, first_step},
      {"patch ends between steps", valid.substr(0, valid.size() - 3), E::kTruncatedPatch,
       first_step},
      {"patch ends inside an add", valid.substr(0, valid.size() - 1), E::kTruncatedPatch,
       first_step},
      {"varint with a trailing zero group",
       with([](TestPatch& p) { p.steps[1].control = "\x04\x83\x00\x00"s; }), E::kBadVarint,
       first_step},
      {"varint above 64 bits",
       with([](TestPatch& p) { p.steps[1].control = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"s; }),
       E::kBadVarint, first_step},
      {"varint of eleven bytes",
       with([](TestPatch& p) {
         // Ten groups already cover 64 bits, nine of seven bits and one last bit, so a tenth byte
         // that announces another is refused whatever follows.
         p.steps[1].control = "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"s;
       }),
       E::kBadVarint, first_step},
      {"a step that makes nothing",
       with([](TestPatch& p) { p.steps.insert(p.steps.begin() + 1, TestStep{0, 0, 0, ""}); }),
       E::kEmptyStep, first_step},
      {"add past the new size", with([](TestPatch& p) { p.steps[1].add = 4, p.diff_bytes = 8; }), E::kPastNewEnd,
       first_step},
      {"copy past the new size", with([](TestPatch& p) { p.steps[1].copy = 1, p.extra_bytes = 2; }), E::kPastNewEnd,
       first_step},
      {"the largest add", with([](TestPatch& p) { p.steps[1].add = kMax, p.diff_bytes = 8; }), E::kPastNewEnd,
       first_step},
      {"the largest copy", with([](TestPatch& p) { p.steps[0].copy = kMax, p.extra_bytes = 2; }),
       E::kPastNewEnd},
      {"add past the old file's end", with([](TestPatch& p) { p.steps[1].seek = 3; }),
       E::kAddPastOldEnd, first_step},
      {"add past the old file's end from the start",
       TestPatch{3, 4, {{0, 4, 0, "\0\0\0\0"s}}}.Bytes(), E::kAddPastOldEnd, "", "abc"},
      {"seek before the start", with([](TestPatch& p) { p.steps[1].seek = -6; }),
       E::kSeekOutOfRange, first_step},
      {"seek past the end", with([](TestPatch& p) { p.steps[1].seek = 6; }), E::kSeekOutOfRange,
       first_step},
      {"the farthest seek back",
       with([](TestPatch& p) { p.steps[1].seek = std::numeric_limits<int64_t>::min(); }),
       E::kSeekOutOfRange, first_step},
      {"the farthest seek forward",
       with([](TestPatch& p) { p.steps[1].seek = std::numeric_limits<int64_t>::max(); }),
       E::kSeekOutOfRange, first_step},
      {"control shorter than the block",
       with([](TestPatch& p) { p.control_bytes = 4; }), E::kStreamOverrun},
      {"control shorter than the second block",
       with([](TestPatch& p) { p.steps[1].new_block = true, p.control_bytes = 4; }),
       E::kStreamOverrun, first_step},
      {"a block without a whole step",
       with([](TestPatch& p) { p.steps[0].block_lengths = "\x02\x02"; }), E::kBadBlockSize},
      {"a block's steps above the bound",
       with([](TestPatch& p) {
         // This length also exceeds the six control bytes the header announces, yet kBadBlockSize
         // is expected, not kStreamOverrun: a block's own bounds are tested before what is left of
         // the totals.
         p.steps[0].block_lengths = Varint(kMaxBlockControlBytes + 1) + Varint(2);
       }),
       E::kBadBlockSize},
      {"a block's extra bytes above the bound",
       with([](TestPatch& p) {
         // The control length stays at its true value of 6, so the extra length is the one thing
         // at fault.
         p.steps[0].block_lengths = Varint(6) + Varint(kMaxBlockExtraBytes + 1);
       }),
       E::kBadBlockSize},
      {"a block's lengths as an overlong varint",
       with([](TestPatch& p) { p.steps[0].block_lengths = "\x86\x00\x02"s; }), E::kBadVarint},
      {"a step cut at the block's end",
       with([](TestPatch& p) { p.steps[1].control = "\x04\x03\x00\x80"s; }),
       E::kBlockMismatch, kNew},
      {"a copy past the block's extra bytes",
       with([](TestPatch& p) { p.steps[0].block_lengths = "\x06\x01"; }), E::kBlockMismatch},
      {"extra bytes left in a block",
       with([](TestPatch& p) {
         // The first block now carries "QQ!" while its step copies two bytes. A block of its own
         // for the second step makes the leftover show at the first block's end. Totals of 3 and 7
         // still make 10, so the header passes.
         p.steps[1].new_block = true, p.steps[0].bytes += "!";
         p.extra_bytes = 3, p.diff_bytes = 7;
       }),
       E::kBlockMismatch, first_step},
      {"diff bytes fewer than the adds",
       with([](TestPatch& p) { p.diff_bytes = 7, p.extra_bytes = 3; }), E::kStreamOverrun,
       first_step},
      {"extra bytes fewer than the copies",
       with([](TestPatch& p) { p.diff_bytes = 9, p.extra_bytes = 1; }), E::kStreamOverrun},
      {"steps end before the new size",
       with([](TestPatch& p) {
         // The header promises 11 bytes, 8 diff and 3 extra, but the steps make 10 and use up all
         // six control bytes. The "z" is there as the eleventh byte, but no step copies it.
         p.new_size = 11, p.extra_bytes = 3, p.after = "z";
       }),
       E::kTotalsMismatch, kNew},
      {"control bytes after the new size",
       with([](TestPatch& p) { p.control_bytes = 9, p.after = "\x00\x00\x01!"s; }),
       E::kTotalsMismatch, kNew},
      {"a byte after the last step", valid + "\x00"s, E::kTrailingBytes, kNew},
      {"a byte after an empty patch", TestPatch{}.Bytes() + "x", E::kTrailingBytes, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.patch);
    MemoryOld old_file(c.old);
    MemorySink sink;
    // Compares the names, not the enum values, so a failure prints which error came instead of a
    // number.
    EXPECT_EQ(to_string(ApplyBinaryPatch(source, old_file, sink, c.max_new_size)),
              std::string(to_string(c.error)));
    // The last cases are refused after the whole new file was written, so a complete-looking
    // output counts for nothing until the result is kNone.
    EXPECT_EQ(sink.written, c.written);
  }
}

// The same outcome whatever pieces the source hands out; every read, write
// and old-file read within one chunk, whatever the file's size.
TEST(BinaryPatchApply, PiecesAndChunks) {
  std::string old(300'000, '\0');
  // i * 7 alone repeats every 256 bytes; the slow i / 1000 shifts the pattern, so a chunk read
  // from a wrong offset is likely to show.
  for (size_t i = 0; i < old.size(); ++i) old[i] = char(i * 7 + i / 1000);
  // The new file: the old one shifted by one byte, every byte plus one,
  // then 200,000 extra bytes.
  TestPatch patch{old.size(), old.size() - 1 + 200'000, {}};
  // One step: skip one old byte, add 299,999 and copy 200,000, which makes the 499,999 bytes of
  // the new size. Single counts this large show whether the applier divides its work.
  patch.steps.push_back({1, old.size() - 1, 200'000, std::string(old.size() - 1, '\x01') +
                                                          std::string(200'000, 'e')});
  std::string expected;
  // The cast wraps 0xFF to 0x00, as the applier's byte addition must.
  for (size_t i = 1; i < old.size(); ++i) expected += char(old[i] + 1);
  expected += std::string(200'000, 'e');
  // Pieces of one byte split every varint and header field across reads; SIZE_MAX never cuts a
  // request short except at the patch's end.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{70'000}, SIZE_MAX}) {
    SCOPED_TRACE(piece);
    MemorySource source(patch.Bytes(), piece);
    MemoryOld old_file(old);
    MemorySink sink;
    BinaryPatchHeader header;
    // The maximum equals the new size exactly, so the limit is inclusive. The optional last
    // argument receives the header that was read.
    ASSERT_EQ(ApplyBinaryPatch(source, old_file, sink, expected.size(), &header), E::kNone);
    EXPECT_EQ(header.old_sha256[0], 0x11);
    EXPECT_EQ(header.new_size, expected.size());
    // A plain truth check, because EXPECT_EQ would print both strings of half a million bytes on
    // failure.
    EXPECT_TRUE(sink.written == expected);
    EXPECT_LE(source.largest_request, kBinaryPatchChunkSize);
    EXPECT_LE(old_file.largest_request, kBinaryPatchChunkSize);
    EXPECT_LE(sink.largest_write, kBinaryPatchChunkSize);
  }
}

TEST(BinaryPatchApply, FailuresOfTheCallersSides) {
  const std::string patch = SamplePatch().Bytes();
  {
    MemorySource source(patch);
    // The mark lies inside the header. Whether the header arrives in one read or several, a later
    // read fails, and the result must be the read error, not a truncated patch.
    source.fail_at = 10;
    MemoryOld old_file(kOld);
    MemorySink sink;
    EXPECT_EQ(ApplyBinaryPatch(source, old_file, sink, 100), E::kPatchReadFailed);
  }
  {
    MemorySource source(patch);
    // The mark lies three bytes into the first block, so the header is delivered and the failure
    // belongs to the steps.
    source.fail_at = kBinaryPatchHeaderSize + 3;
    MemoryOld old_file(kOld);
    MemorySink sink;
    EXPECT_EQ(ApplyBinaryPatch(source, old_file, sink, 100), E::kPatchReadFailed);
  }
  {
    MemorySource source(patch);
    MemoryOld old_file(kOld);
    // The first step's add needs old bytes before it can produce anything, so the sink must stay
    // empty.
    old_file.fail = true;
    MemorySink sink;
    EXPECT_EQ(ApplyBinaryPatch(source, old_file, sink, 100), E::kOldReadFailed);
    EXPECT_EQ(sink.written, "");
  }
  {
    MemorySource source(patch);
    MemoryOld old_file(kOld);
    MemorySink sink;
    // Reading succeeds on both sides here, so the first write is what fails.
    sink.fail = true;
    EXPECT_EQ(ApplyBinaryPatch(source, old_file, sink, 100), E::kWriteFailed);
  }
}

// The caller reads the header first (for the sizes and digests it checks
// against), then applies the steps from where the header left the source.
TEST(BinaryPatchApply, HeaderThenSteps) {
  MemorySource source(SamplePatch().Bytes());
  BinaryPatchHeader header;
  // The maximum is again exactly the new size. The call leaves the source just behind the header,
  // where ApplyBinaryPatchSteps goes on.
  ASSERT_EQ(ReadBinaryPatchHeader(source, kNew.size(), &header), E::kNone);
  EXPECT_EQ(header.old_size, kOld.size());
  Sha256Digest old_digest;
  old_digest.fill(0x11);
  EXPECT_EQ(header.old_sha256, old_digest);
  MemoryOld old_file(kOld);
  MemorySink sink;
  // Needs the same source object, because its position is what ties the two calls together; a
  // fresh source would offer the header's bytes as the first block.
  EXPECT_EQ(ApplyBinaryPatchSteps(header, source, old_file, sink), E::kNone);
  EXPECT_EQ(sink.written, kNew);

  // A header altered by the caller is checked again.
  MemorySource again(SamplePatch().Bytes());
  ASSERT_EQ(ReadBinaryPatchHeader(again, kNew.size(), &header), E::kNone);
  // Nine diff bytes and two extra bytes make 11, not the new size of 10. Whoever calls
  // ApplyBinaryPatchSteps directly meets the same size check as the reader of the header.
  header.diff_bytes += 1;
  MemoryOld old_again(kOld);
  MemorySink sink_again;
  EXPECT_EQ(ApplyBinaryPatchSteps(header, again, old_again, sink_again), E::kBadStreamSizes);
}

}  // namespace
}  // namespace varnelo
