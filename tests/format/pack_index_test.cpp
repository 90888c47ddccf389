// The pack index: what the publisher writes reads back the same, its remote
// names, and indexes that break a rule refused with their problem.
#include <gtest/gtest.h>

#include <string>

#include "common/hex_text.h"
#include "common/md5.h"
#include "format/pack_index.h"

namespace varnelo {
namespace {

template <size_t N>
std::array<uint8_t, N> Filled(uint8_t value) {
  std::array<uint8_t, N> bytes;
  bytes.fill(value);
  return bytes;
}

// The archives fill their pack exactly: bytes 0 to 100 and 100 to 300 of 300. The third patch
// spans all 50 bytes of its pack and so overlaps the first two, which the parser accepts. Patches
// rise by their first digest, then by their second, the order that two refusal cases below
// disturb.
PackIndex SampleIndex() {
  PackIndex index;
  index.list_sha256 = Filled<32>(0x11);
  index.archive_pack = {Filled<32>(0x22), 300};
  index.patch_pack = {Filled<32>(0x33), 50};
  index.archives = {{Filled<16>(0xA1), {0, 100, Filled<32>(0x44)}},
                    {Filled<16>(0xA2), {100, 200, Filled<32>(0x55)}}};
  index.patches = {{Filled<16>(0x01), Filled<16>(0xA1), {0, 20, Filled<32>(0x66)}},
                   {Filled<16>(0x01), Filled<16>(0xA2), {20, 30, Filled<32>(0x77)}},
                   {Filled<16>(0x02), Filled<16>(0xA2), {0, 50, Filled<32>(0x88)}}};
  return index;
}

// Overwrites eight bytes in place, lowest byte first, so the length stays as it was: 201 becomes
// C9 followed by seven zero bytes.
void Put64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(PackIndex, ReadsBackWhatIsWritten) {
  const PackIndex index = SampleIndex();
  const std::string bytes = EncodePackIndex(index, false);
  EXPECT_EQ(bytes.size(), kPackIndexHeaderSize + 2 * kArchiveRecordSize + 3 * kPatchRecordSize);
  const ParsedPackIndex parsed = ParsePackIndex(bytes);
  ASSERT_TRUE(parsed.ok()) << to_string(parsed.problem);
  EXPECT_FALSE(parsed.is_signed);
  EXPECT_EQ(parsed.index.list_sha256, index.list_sha256);
  EXPECT_EQ(parsed.index.archive_pack, index.archive_pack);
  EXPECT_EQ(parsed.index.patch_pack, index.patch_pack);
  EXPECT_EQ(parsed.index.archives, index.archives);
  EXPECT_EQ(parsed.index.patches, index.patches);

  ASSERT_NE(parsed.index.FindPatch(Filled<16>(0x01), Filled<16>(0xA2)), nullptr);
  EXPECT_EQ(parsed.index.FindPatch(Filled<16>(0x01), Filled<16>(0xA2))->item.offset, 20u);
  // Both digests occur in the index, but not as a pair, so matching one of them is not enough.
  EXPECT_EQ(parsed.index.FindPatch(Filled<16>(0x02), Filled<16>(0xA1)), nullptr);
  EXPECT_EQ(parsed.index.FindPatch(Filled<16>(0x03), Filled<16>(0xA2)), nullptr);
}

TEST(PackIndex, SignedFormSplitsAtTheSignature) {
  std::string bytes = EncodePackIndex(SampleIndex(), true);
  const size_t signed_size = bytes.size();
  // The encoder marks the signed form but leaves the signature to the caller. Filler bytes will do
  // here, as parsing splits the signature off without verifying it.
  bytes += std::string(kPackIndexSignatureSize, '\x5A');
  const ParsedPackIndex parsed = ParsePackIndex(bytes);
  ASSERT_TRUE(parsed.ok()) << to_string(parsed.problem);
  EXPECT_TRUE(parsed.is_signed);
  EXPECT_EQ(parsed.signed_part, std::string_view(bytes).substr(0, signed_size));
  EXPECT_EQ(parsed.signature, std::string(kPackIndexSignatureSize, '\x5A'));
  // Without its signature the signed form is short.
  EXPECT_EQ(ParsePackIndex(bytes.substr(0, signed_size)).problem, PackIndexProblem::kTruncated);
}

TEST(PackIndex, RefusesWhatBreaksItsRules) {
  const std::string good = EncodePackIndex(SampleIndex(), false);
  const size_t first_archive = kPackIndexHeaderSize;
  const size_t first_patch = kPackIndexHeaderSize + 2 * kArchiveRecordSize;
  struct Case {
    const char* name;
    std::string bytes;
    PackIndexProblem problem;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the good index, so a single change accounts for the
  // expected problem.
  const auto with = [&](const char* name, auto change, PackIndexProblem problem) {
    std::string bytes = good;
    change(bytes);
    cases.push_back({name, std::move(bytes), problem});
  };
  with(
      "empty", [](std::string& b) { b.clear(); }, PackIndexProblem::kTruncated);
  with(
      "magic", [](std::string& b) { b[0] = 'X'; }, PackIndexProblem::kWrongMagic);
  with(
      "header cut", [](std::string& b) { b.resize(100); }, PackIndexProblem::kTruncated);
  with(
      "version", [](std::string& b) { b[8] = 2; }, PackIndexProblem::kUnsupportedVersion);
  with(
      "flag", [](std::string& b) { b[12] = 2; }, PackIndexProblem::kUnknownFlags);
  // Setting the count's highest byte turns 2 into 0x7F000002. The limit has to be tested before
  // the length, or this would come out as kTruncated.
  with(
      "archive count", [](std::string& b) { b[128 + 3] = 0x7F; },
      PackIndexProblem::kTooManyRecords);
  with(
      "patch count", [](std::string& b) { b[132 + 2] = 0x10; }, PackIndexProblem::kTooManyRecords);
  with(
      "records cut", [](std::string& b) { b.pop_back(); }, PackIndexProblem::kTruncated);
  with(
      "trailing byte", [](std::string& b) { b.push_back(0); }, PackIndexProblem::kWrongLength);
  with(
      "empty item", [&](std::string& b) { Put64(b, first_archive + 24, 0); },
      PackIndexProblem::kItemOutsidePack);
  // The second archive starts at 100, so 201 bytes end at 301, one past the pack's 300.
  with(
      "item past the end", [&](std::string& b) { Put64(b, first_archive + 64 + 24, 201); },
      PackIndexProblem::kItemOutsidePack);
  // The offset 2^64 - 51 plus the size 100 wraps round to 49, which a plain sum would find inside
  // the pack.
  with(
      "offset wraps", [&](std::string& b) { Put64(b, first_archive + 16, ~uint64_t{0} - 50); },
      PackIndexProblem::kItemOutsidePack);
  // Offset 40 plus the patch's 20 bytes ends at 60, past the patch pack's 50 though within the
  // archive pack's 300: an item is held to its own pack.
  with(
      "patch past its pack", [&](std::string& b) { Put64(b, first_patch + 32, 40); },
      PackIndexProblem::kItemOutsidePack);
  with(
      "patch repeated",
      [&](std::string& b) {
        // Copies both digests of the first patch over the second's. The pairs are then equal, and
        // the order has to rise strictly.
        b.replace(first_patch + kPatchRecordSize, 32, b.substr(first_patch, 32));
      },
      PackIndexProblem::kPatchOrder);
  // The third patch's first digest now begins 00 02, below the 01 01 of the patch before it.
  with(
      "patches out of order", [&](std::string& b) { b[first_patch + 2 * kPatchRecordSize] = 0; },
      PackIndexProblem::kPatchOrder);
  for (const Case& c : cases) {
    const ParsedPackIndex parsed = ParsePackIndex(c.bytes);
    EXPECT_EQ(parsed.problem, c.problem) << c.name << ": " << to_string(parsed.problem);
    // A refused index hands out no records, even where the fault lies in the last patch and the
    // archives before it were in order.
    EXPECT_TRUE(parsed.index.archives.empty() && parsed.index.patches.empty()) << c.name;
  }
}

TEST(PackIndex, NamesAreMadeOfTheDigests) {
  Sha256Digest digest{};
  digest[0] = 0xAB;
  digest[31] = 0x01;
  const std::string hex = "ab" + std::string(60, '0') + "01";
  EXPECT_EQ(HexText(digest), hex);
  EXPECT_EQ(PackRemoteName(digest), "packs/" + hex + ".pack");
  EXPECT_EQ(PackIndexRemoteName(digest), "packs/" + hex + ".index");
}

}  // namespace
}  // namespace varnelo
