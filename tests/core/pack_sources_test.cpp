// The packs' index as a run takes it for its list, with the maker's signature
// checked by a stand-in: an index that fits its list gives the packs' names
// and the listed digests; one that is not the list key's, not readable, of
// another list or not of the list's entries is refused with which check
// refused it; and the bound on the index's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex_text.h"
#include "tests/core/fake_signatures.h"
#include "update/fetching/pack_sources.h"

namespace varnelo {
namespace {

using test::FakeCheck;
using test::FakeKey;
using test::FakeSign;

// Two different keys, so that a signature made with one can be held against a reading that expects
// the other.
const std::string kListKey = FakeKey('d');
const std::string kOtherKey = FakeKey('b');
const std::wstring kMd5A = L"0cc175b9c0f1b6a831c399e269772661";
const std::wstring kMd5B = L"92eb5ffee6ae2fec3ad71c777531578f";
// Order counts: the archive at index i of the index belongs to entry i here.
const std::vector<ListEntry> kEntries = {{L"a.txt", kMd5A}, {L"data\\b.txt", kMd5B}};

template <size_t N>
std::array<uint8_t, N> Filled(uint8_t value) {
  std::array<uint8_t, N> bytes;
  bytes.fill(value);
  return bytes;
}

// Copies each wide character into a char, which suits hex digits only, and dereferences the result
// unchecked, so the text must be a valid digest.
Md5Digest Md5(const std::wstring& hex) {
  return *Md5DigestFromHex(std::string(hex.begin(), hex.end()));
}

const Sha256Digest kListSha256 = Filled<32>(0x11);

// The index of kEntries' list, with an archive pack and no patches.
PackIndex IndexOfTheList() {
  // The two archives fill the pack without a gap: 100 bytes at 0, then 200 at 100, making its 300.
  // The patch pack keeps its default, which the first test reads as size 0.
  PackIndex index;
  index.list_sha256 = kListSha256;
  index.archive_pack = {Filled<32>(0x22), 300};
  index.archives = {{Md5(kMd5A), {0, 100, Filled<32>(0x44)}},
                    {Md5(kMd5B), {100, 200, Filled<32>(0x55)}}};
  return index;
}

// The signature covers exactly the encoded bytes it is appended to, so any change to the index has
// to be made before this call.
std::string Signed(const PackIndex& index, const std::string& key) {
  const std::string part = EncodePackIndex(index, true);
  return part + FakeSign(key, part);
}

// A check that a reading without a key must never ask.
SignatureVerdict NotAsked(std::string_view, std::string_view, std::string_view) {
  // Records the failure without ending the test, so the reading still returns and its other
  // expectations are reported too.
  ADD_FAILURE() << "a signature was checked";
  return {};
}

// Covers both ways in: signed bytes with a key and a working check, and unsigned bytes with an
// empty key, where the check must stay unasked.
TEST(PackSources, AnIndexThatFitsItsListGivesThePacksAndTheListedDigests) {
  PackIndex with_patches = IndexOfTheList();
  with_patches.patch_pack = {Filled<32>(0x33), 50};
  with_patches.patches = {{Filled<16>(0x01), Md5(kMd5A), {0, 50, Filled<32>(0x66)}}};
  struct Case {
    const char* name;
    PackIndex index;
    bool keyed;
  };
  const Case cases[] = {
      {"keyed, archives only", IndexOfTheList(), true},
      {"unkeyed, with patches", with_patches, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackSourcesReading reading =
        c.keyed
            ? ReadPackSources(Signed(c.index, kListKey), kListSha256, kEntries, kListKey, FakeCheck)
            : ReadPackSources(EncodePackIndex(c.index, false), kListSha256, kEntries, "", NotAsked);
    // The streamed text is evaluated only when the assertion fails, so the failure is dereferenced
    // only when there is one.
    ASSERT_FALSE(reading.failure) << to_string(*reading.failure);
    ASSERT_TRUE(reading.sources);
    EXPECT_EQ(reading.sources->index.archives, c.index.archives);
    EXPECT_EQ(reading.sources->index.patches, c.index.patches);
    EXPECT_EQ(reading.sources->archive_pack, PackRemoteName(c.index.archive_pack.sha256));
    // A patch pack of size 0 is no pack, and its name must be empty rather than one made from an
    // unset digest.
    EXPECT_EQ(reading.sources->patch_pack,
              c.index.patch_pack.size == 0 ? "" : PackRemoteName(c.index.patch_pack.sha256));
    EXPECT_EQ(reading.sources->listed_md5, (std::vector<Md5Digest>{Md5(kMd5A), Md5(kMd5B)}));
  }
}

// Each case ends in the signature error, even the truncated one: with a key the signature is
// settled before the content. The same ten-byte cut read without a key, in the next test, gives
// kPackIndexInvalid instead.
TEST(PackSources, AKeyedRunTrustsNoByteOfAnIndexItsListKeyDidNotSign) {
  const std::string part = EncodePackIndex(IndexOfTheList(), true);
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring detail;
  };
  const Case cases[] = {
      {"signed by another of the maker's keys", Signed(IndexOfTheList(), kOtherKey),
       L"the signature is not the list key's over these bytes"},
      {"a signature over other bytes", part + FakeSign(kListKey, "other"),
       L"the signature is not the list key's over these bytes"},
      {"not signed", EncodePackIndex(IndexOfTheList(), false), L"not signed"},
      {"unreadable", part.substr(0, 10), L"no signature to check: unreadable, truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackSourcesReading reading =
        ReadPackSources(c.bytes, kListSha256, kEntries, kListKey, FakeCheck);
    EXPECT_FALSE(reading.sources);
    ASSERT_TRUE(reading.failure);
    EXPECT_EQ(reading.failure->error, RunError::kPackIndexSignature);
    EXPECT_EQ(reading.failure->detail, c.detail);
  }

  // A system that cannot check the signature gives no verdict: its failure
  // ends the run as it is.
  const PackSourcesReading cannot_check =
      ReadPackSources(Signed(IndexOfTheList(), kListKey), kListSha256, kEntries, kListKey,
                      [](std::string_view, std::string_view, std::string_view) {
                        return SignatureVerdict{false, test::SystemCannotCheck()};
                      });
  EXPECT_FALSE(cannot_check.sources);
  ASSERT_TRUE(cannot_check.failure);
  // Compared as a whole text, so the check's own failure has to come through unchanged and not be
  // turned into the signature error above.
  EXPECT_EQ(to_string(*cannot_check.failure), to_string(test::SystemCannotCheck()));
}

// Every case but the truncated one starts from the fitting index and spoils one thing, so the
// detail can name only that. No key is given, which leaves the signature out of it.
TEST(PackSources, AnIndexThatDoesNotFitItsListIsRefusedWithWhy) {
  PackIndex other_list = IndexOfTheList();
  other_list.list_sha256 = Filled<32>(0x99);
  PackIndex one_archive = IndexOfTheList();
  // Leaves 1 archive against the list's 2 entries.
  one_archive.archives.pop_back();
  PackIndex other_content = IndexOfTheList();
  // Index 1 belongs to data\b.txt, which is why the expected detail names that entry.
  other_content.archives[1].md5 = Filled<16>(0xEE);
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring detail;
  };
  // Digests appear in lower-case hex, two digits a byte: 32 bytes of 0x99 read as 64 nines, and 16
  // bytes of 0xEE as 32 letters e.
  const Case cases[] = {
      {"unreadable", EncodePackIndex(IndexOfTheList(), false).substr(0, 10),
       L"unreadable, truncated"},
      {"the index of another list", EncodePackIndex(other_list, false),
       L"the index of another list, SHA-256 " + std::wstring(64, L'9') + L", not " +
           std::wstring(64, L'1')},
      {"an archive short", EncodePackIndex(one_archive, false),
       L"1 archives for a list of 2 entries"},
      {"an archive of other content", EncodePackIndex(other_content, false),
       L"the archive of data\\b.txt has MD5 " + std::wstring(32, L'e') + L", the list " + kMd5B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackSourcesReading reading =
        ReadPackSources(c.bytes, kListSha256, kEntries, "", NotAsked);
    EXPECT_FALSE(reading.sources);
    ASSERT_TRUE(reading.failure);
    EXPECT_EQ(reading.failure->error, RunError::kPackIndexInvalid);
    EXPECT_EQ(reading.failure->detail, c.detail);
  }
}

// The number of archives still matches the list, so only the comparison of the second one falls
// away. Its place in listed_md5 is kept with a value-initialised digest, so that positions still
// follow the entries.
TEST(PackSources, AnEntryWhoseListedTextIsNoDigestHasItsArchiveTakenUncompared) {
  const std::vector<ListEntry> entries = {{L"a.txt", kMd5A}, {L"data\\b.txt", L"not a digest"}};
  const PackSourcesReading reading =
      ReadPackSources(EncodePackIndex(IndexOfTheList(), false), kListSha256, entries, "", NotAsked);
  ASSERT_FALSE(reading.failure) << to_string(*reading.failure);
  ASSERT_TRUE(reading.sources);
  EXPECT_EQ(reading.sources->listed_md5, (std::vector<Md5Digest>{Md5(kMd5A), Md5Digest{}}));
}

TEST(PackSources, TheLargestIndexAListMayHave) {
  // Room for the signature is always counted, since the bound is asked for by number of entries
  // alone and cannot know whether the index is signed.
  const uint64_t fixed = kPackIndexHeaderSize + kPackIndexSignatureSize;
  // One archive record for the entry, and room for up to 64 patches leading to it.
  const uint64_t per_entry = kArchiveRecordSize + 64 * kPatchRecordSize;
  struct Case {
    size_t entries;
    uint64_t bound;
  };
  // An empty list leaves only the fixed part, and one entry adds its share once. At the record
  // limit the overall cap is the answer in place of the sum.
  const Case cases[] = {
      {0, fixed},
      {1, fixed + per_entry},
      // Far more entries than any index may hold records for.
      {kMaxPackIndexRecords, kMaxPackIndexBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    EXPECT_EQ(MaxPackIndexBytes(c.entries), c.bound);
  }
}

}  // namespace
}  // namespace varnelo
