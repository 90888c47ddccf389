// The maker's binary patches: every pair of files round-trips through the
// installer's applier, the header carries the files' sizes and digests,
// local changes cost about their own size in extra bytes, and files too
// large for the maker's memory get no patch.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "format/binary_patch.h"
#include "tools/publish/patches/patch_maker.h"

namespace varnelo::publish {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t size) {
  return Bytes(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(from + size));
}

// `old` with bytes inserted, deleted and changed at several places.
Bytes Edited(const Bytes& old) {
  const size_t n = old.size();
  Bytes changed = Slice(old, 0, n / 2);
  for (size_t i = n / 4; i < n / 4 + 20; ++i) changed[i] ^= 0x5A;
  return Slice(old, 0, n / 10) + Random(100, 7) + Slice(changed, n / 10, n / 2 - n / 10) +
         Slice(old, n / 2 + 50, n - (n / 2 + 50) - n / 5) + Random(100, 8) +
         Slice(old, n - n / 5, n / 5);
}

// `old` with every aligned 32-bit value in its middle half moved by 0x40, as
// when code or data after an insertion all shift.
Bytes Relocated(const Bytes& old) {
  Bytes moved = old;
  for (size_t i = old.size() / 4 & ~size_t{3}; i + 4 <= old.size() * 3 / 4; i += 4) {
    uint32_t value = moved[i] | moved[i + 1] << 8 | moved[i + 2] << 16 | uint32_t(moved[i + 3]) << 24;
    value += 0x40;
    for (size_t k = 0; k < 4; ++k) moved[i + k] = uint8_t(value >> (8 * k));
  }
  return moved;
}

// Zeros but for four bytes near the end.
Bytes ZerosWithFewSet(size_t size) {
  Bytes bytes(size);
  for (size_t k = 1; k <= 4; ++k) bytes[size - 7 * k] = 1;
  return bytes;
}

Bytes Repetitive(size_t size, const std::string& unit) {
  Bytes bytes;
  while (bytes.size() < size) bytes.insert(bytes.end(), unit.begin(), unit.end());
  bytes.resize(size);
  return bytes;
}

class VectorSource : public BinaryPatchSource {
 public:
  explicit VectorSource(const Bytes& bytes) : bytes_(bytes) {}
  bool Read(std::span<uint8_t> buffer, size_t* count) override {
    *count = std::min(buffer.size(), bytes_.size() - next_);
    std::copy_n(bytes_.begin() + ptrdiff_t(next_), *count, buffer.begin());
    next_ += *count;
    return true;
  }

 private:
  const Bytes& bytes_;
  size_t next_ = 0;
};

class VectorOld : public BinaryPatchOldFile {
 public:
  explicit VectorOld(const Bytes& bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    std::copy_n(bytes_.begin() + ptrdiff_t(offset), buffer.size(), buffer.begin());
    return true;
  }

 private:
  const Bytes& bytes_;
};

class VectorSink : public BinaryPatchSink {
 public:
  bool Write(std::span<const uint8_t> bytes) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    return true;
  }
  Bytes written;
};

struct Block {
  uint64_t control = 0;
  uint64_t extra = 0;
  uint64_t diff = 0;
};

uint64_t ReadVarint(const Bytes& bytes, size_t* at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = bytes.at((*at)++);
    value |= uint64_t(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

// The blocks of a patch (binary_patch_format.h), walked independently of
// the applier.
std::vector<Block> BlocksOf(const Bytes& patch) {
  std::vector<Block> blocks;
  for (size_t at = kBinaryPatchHeaderSize; at < patch.size();) {
    Block block;
    block.control = ReadVarint(patch, &at);
    block.extra = ReadVarint(patch, &at);
    for (size_t step = at; step < at + block.control;) {
      ReadVarint(patch, &step);
      block.diff += ReadVarint(patch, &step);
      ReadVarint(patch, &step);
    }
    at += block.control + block.extra + block.diff;
    blocks.push_back(block);
  }
  return blocks;
}

// Makes the patch, applies it, and returns its header; `blocks` gets the
// patch's blocks.
BinaryPatchHeader RoundTrip(const Bytes& old_file, const Bytes& new_file,
                            std::vector<Block>* blocks = nullptr) {
  const std::optional<Bytes> patch = MakeBinaryPatch(old_file, new_file);
  EXPECT_TRUE(patch.has_value());
  if (!patch) return {};
  VectorSource source(*patch);
  VectorOld old(old_file);
  VectorSink sink;
  BinaryPatchHeader header;
  const BinaryPatchError error = ApplyBinaryPatch(source, old, sink, new_file.size(), &header);
  EXPECT_EQ(error, BinaryPatchError::kNone) << to_string(error);
  EXPECT_TRUE(sink.written == new_file);
  EXPECT_EQ(header.old_size, old_file.size());
  EXPECT_EQ(header.new_size, new_file.size());
  // The blocks account for every byte and keep to the applier's bounds.
  const std::vector<Block> shape = BlocksOf(*patch);
  Block sum;
  size_t framing = 0;
  for (const Block& block : shape) {
    EXPECT_GE(block.control, 3u);
    EXPECT_LE(block.control, kMaxBlockControlBytes);
    EXPECT_LE(block.extra, kMaxBlockExtraBytes);
    sum.control += block.control, sum.extra += block.extra, sum.diff += block.diff;
    std::vector<uint8_t> lengths;
    framing += AppendPatchVarint(block.control, &lengths) + AppendPatchVarint(block.extra, &lengths);
  }
  EXPECT_EQ(sum.control, header.control_bytes);
  EXPECT_EQ(sum.extra, header.extra_bytes);
  EXPECT_EQ(sum.diff, header.diff_bytes);
  EXPECT_EQ(patch->size(), kBinaryPatchHeaderSize + framing + header.control_bytes +
                               header.diff_bytes + header.extra_bytes);
  if (blocks != nullptr) *blocks = shape;
  return header;
}

Bytes ReadFileOrEmpty(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(PatchMaker, RoundTrips) {
  const Bytes random = Random(200'000, 1);
  const Bytes text = Repetitive(150'000, "The quick brown fox jumps over the lazy dog. ");
  Bytes text_changed = text;
  text_changed[70'000] = '!';
  const struct {
    const char* what;
    Bytes old_file;
    Bytes new_file;
    uint64_t max_extra;    // extra bytes the changes call for, with a little slack
    uint64_t max_control;  // bytes of the steps
  } cases[] = {
      {"both empty", {}, {}, 0, 0},
      {"identical", random, random, 0, 10},
      {"empty old", {}, random, random.size(), 10},
      {"empty new", random, {}, 0, 0},
      {"unrelated", Random(50'000, 2), Random(60'000, 3), 60'000, 60'000},
      {"one byte", Text("a"), Text("b"), 1, 10},
      {"insertions, deletions and changes", random, Edited(random), 200 + 64, 200},
      {"a new prefix", random, Random(1000, 4) + random, 1000 + 16, 20},
      {"a changed suffix", random, Slice(random, 0, 150'000) + Random(500, 5), 500 + 16, 20},
      {"a cut prefix", random, Slice(random, 30'000, 170'000), 0, 20},
      {"relocated values", random, Relocated(random), 64, 100},
      {"moved halves", random, Slice(random, 100'000, 100'000) + Slice(random, 0, 100'000), 0, 40},
      {"repetitive text, one byte changed", text, text_changed, 16, 40},
      {"repetitive text, longer", text, text + Slice(text, 0, 10'000), 16, 40},
      {"zeros to more zeros", Bytes(100'000), Bytes(150'000), 0, 40},
      {"zeros with a few bytes set, then zeros, to zeros", ZerosWithFewSet(64'000) + Bytes(64'000),
       Bytes(64'000), 0, 40},
      {"zeros to random", Bytes(50'000), random, random.size(), 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BinaryPatchHeader header = RoundTrip(c.old_file, c.new_file);
    EXPECT_LE(header.extra_bytes, c.max_extra);
    EXPECT_LE(header.control_bytes, c.max_control);
  }
}

// Extra bytes and steps beyond one block's bounds go on in further blocks.
TEST(PatchMaker, BlocksKeepTheAppliersBounds) {
  // 2.5 MiB of extra bytes: three blocks.
  std::vector<Block> blocks;
  const Bytes fresh = Random(5 * kMaxBlockExtraBytes / 2, 12);
  RoundTrip({}, fresh, &blocks);
  EXPECT_EQ(blocks.size(), 3u);
  // Old pieces in a new order: a step each, more steps than one block holds.
  const Bytes old_file = Random(1 << 20, 13);
  Bytes shuffled;
  std::mt19937 random(14);
  while (shuffled.size() < 1'500'000) {
    const auto piece = old_file.begin() + ptrdiff_t(random() % (old_file.size() - 24));
    shuffled.insert(shuffled.end(), piece, piece + 24);
  }
  const BinaryPatchHeader header = RoundTrip(old_file, shuffled, &blocks);
  EXPECT_GT(header.control_bytes, kMaxBlockControlBytes);
  EXPECT_GE(blocks.size(), 2u);
}

// Two builds of the same small program (coreutils' true and false differ in
// a few places): a real ELF pair.
TEST(PatchMaker, RoundTripsAnElfPair) {
  const Bytes old_file = ReadFileOrEmpty("/usr/bin/true");
  const Bytes new_file = ReadFileOrEmpty("/usr/bin/false");
  if (old_file.empty() || new_file.empty()) GTEST_SKIP() << "no /usr/bin/true and /usr/bin/false";
  const BinaryPatchHeader header = RoundTrip(old_file, new_file);
  EXPECT_LE(header.extra_bytes, new_file.size() / 20);
}

TEST(PatchMaker, HeaderDigests) {
  const std::optional<Bytes> patch = MakeBinaryPatch({}, Text("abc"));
  ASSERT_TRUE(patch.has_value());
  BinaryPatchHeader header;
  const std::span<const uint8_t, kBinaryPatchHeaderSize> head(patch->data(),
                                                              kBinaryPatchHeaderSize);
  ASSERT_EQ(DecodeBinaryPatchHeader(head, &header), BinaryPatchError::kNone);
  const Sha256Digest empty = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                              0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                              0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  const Sha256Digest abc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                            0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                            0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(header.old_sha256, empty);
  EXPECT_EQ(header.new_sha256, abc);
  // One block of one step (3 control bytes, 3 extra bytes): no seek, no
  // add, three extra bytes.
  EXPECT_EQ(Bytes(patch->begin() + kBinaryPatchHeaderSize, patch->end()),
            Text(std::string("\x03\x03" "\0\0\x03" "abc", 8)));
}

TEST(PatchMaker, MemoryLimit) {
  const Bytes old_file = Random(10'000, 9);
  const Bytes new_file = Random(12'000, 10);
  const uint64_t needed = PatchMakerMemoryBytes(old_file.size(), new_file.size());
  EXPECT_GE(needed, 5 * old_file.size() + 2 * new_file.size());
  EXPECT_FALSE(MakeBinaryPatch(old_file, new_file, {needed - 1}).has_value());
  EXPECT_TRUE(MakeBinaryPatch(old_file, new_file, {needed}).has_value());
}

}  // namespace
}  // namespace varnelo::publish
