// How a run groups the pack items it needs into requests: few batches for a
// fresh install, shared places fetched once, neighbours merged into one
// range, and batches in the order the run takes their entries.
#include <gtest/gtest.h>

#include <vector>

#include "update/fetching/pack_plan.h"

namespace varnelo {
namespace {

NeededItem Archive(size_t entry, uint64_t offset, uint64_t size) {
  return {entry, false, {offset, size, {}}};
}

NeededItem Patch(size_t entry, uint64_t offset, uint64_t size) {
  return {entry, true, {offset, size, {}}};
}

std::vector<size_t> EntriesOf(const PackBatch& batch) {
  std::vector<size_t> entries;
  for (const BatchPiece& piece : batch.pieces) {
    entries.insert(entries.end(), piece.entries.begin(), piece.entries.end());
  }
  return entries;
}

TEST(PackPlan, FreshInstallOfAThousandFilesTakesAHandfulOfBatches) {
  std::vector<NeededItem> needed;
  uint64_t offset = 0;
  for (size_t i = 0; i < 1000; ++i) {
    const uint64_t size = 20000 + (i % 7) * 3000;  // about 29 MB in all
    needed.push_back(Archive(i, offset, size));
    offset += size;
  }
  const std::vector<PackBatch> batches = PlanPackBatches(needed);
  ASSERT_GE(batches.size(), kPackBatchesPerRun - 1);
  EXPECT_LE(batches.size(), kPackBatchesPerRun);
  size_t next_entry = 0;
  for (const PackBatch& batch : batches) {
    EXPECT_FALSE(batch.from_patch_pack);
    // Contiguous items make one range, whatever their number.
    EXPECT_EQ(MergePieces(batch.pieces).size(), 1u);
    EXPECT_EQ(batch.first_entry, next_entry);
    next_entry += batch.pieces.size();
  }
  EXPECT_EQ(next_entry, 1000u);
}

TEST(PackPlan, SmallNeedsMakeOneBatchPerPackInTheRunsOrder) {
  // Entry 4's patch, and archives of entries 2 and 7; the patch pack orders
  // by digests, so the patch of entry 9 lies before that of entry 4.
  const std::vector<PackBatch> batches = PlanPackBatches(
      {Patch(4, 500, 10), Archive(2, 100, 50), Archive(7, 9000, 50), Patch(9, 0, 20)});
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_FALSE(batches[0].from_patch_pack);
  EXPECT_EQ(batches[0].first_entry, 2u);
  EXPECT_EQ(EntriesOf(batches[0]), (std::vector<size_t>{2, 7}));
  EXPECT_EQ(MergePieces(batches[0].pieces), (std::vector<RequestRange>{{100, 50}, {9000, 50}}));
  EXPECT_TRUE(batches[1].from_patch_pack);
  EXPECT_EQ(batches[1].first_entry, 4u);
  EXPECT_EQ(EntriesOf(batches[1]), (std::vector<size_t>{9, 4}));
  EXPECT_EQ(batches[1].bytes, 30u);
}

TEST(PackPlan, OnePlaceIsFetchedOnceForEveryEntryItMakes) {
  // Two files with the same old and new content share their patch.
  const std::vector<PackBatch> batches =
      PlanPackBatches({Patch(3, 100, 40), Patch(8, 100, 40), Patch(5, 200, 10)});
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].pieces.size(), 2u);
  EXPECT_EQ(batches[0].pieces[0].entries, (std::vector<size_t>{3, 8}));
  EXPECT_EQ(batches[0].bytes, 50u);
  EXPECT_EQ(batches[0].first_entry, 3u);
}

TEST(PackPlan, GapsAndBoundsSplitRangesAndBatches) {
  const std::vector<BatchPiece> pieces = {{{0, 10, {}}, {0}},
                                          {{10 + kPackMergeGapBytes - 1, 10, {}}, {1}},
                                          {{20 + 2 * kPackMergeGapBytes, 10, {}}, {2}}};
  EXPECT_EQ(MergePieces(pieces), (std::vector<RequestRange>{{0, 20 + kPackMergeGapBytes - 1},
                                                            {20 + 2 * kPackMergeGapBytes, 10}}));

  // Far-apart items: a batch asks for at most kMaxRangesPerRequest ranges.
  std::vector<NeededItem> scattered;
  for (size_t i = 0; i < kMaxRangesPerRequest + 5; ++i) {
    scattered.push_back(Archive(i, i * 100000, 100));
  }
  std::vector<PackBatch> batches = PlanPackBatches(scattered);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(MergePieces(batches[0].pieces).size(), kMaxRangesPerRequest);
  EXPECT_EQ(batches[1].pieces.size(), 5u);

  // A large item is a batch of its own beside neighbours that fill theirs.
  batches = PlanPackBatches({Archive(0, 0, kMaxBatchBytes), Archive(1, kMaxBatchBytes, 10),
                             Archive(2, kMaxBatchBytes + 10, 10)},
                            1);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(EntriesOf(batches[1]), (std::vector<size_t>{1, 2}));

  // Overlapping places that are not the same are never in one request.
  batches = PlanPackBatches({Archive(0, 0, 100), Archive(1, 50, 100)});
  EXPECT_EQ(batches.size(), 2u);
  EXPECT_TRUE(PlanPackBatches({}).empty());
}

Md5Digest Digest(uint8_t value) {
  Md5Digest digest{};
  digest.fill(value);
  return digest;
}

// An index of three entries' archives (at 0, 100, 200) and two patches to
// entry 0's listed content: from version 7 and from version 8.
PackIndex ThreeEntryIndex() {
  PackIndex index;
  for (uint8_t i = 0; i < 3; ++i) {
    index.archives.push_back({Digest(static_cast<uint8_t>(i + 1)), {100u * i, 50, {}}});
  }
  index.patches.push_back({Digest(7), Digest(1), {0, 10, {}}});
  index.patches.push_back({Digest(8), Digest(1), {10, 20, {}}});
  return index;
}

TEST(PackPlan, EachEntryTakesItsPatchItsArchiveOrNothing) {
  const PackIndex index = ThreeEntryIndex();
  const FileStamp stamp{10, 20, 30, 40};
  const struct {
    const char* what;
    InstalledCheckResult check;
    const PackIndex* index;
    EntrySource source;
    std::optional<PackItem> item;
  } cases[] = {
      {"installed as listed", {true, Digest(1), stamp}, &index, EntrySource::kInstalled, {}},
      {"installed, no packs", {true, Digest(1), stamp}, nullptr, EntrySource::kInstalled, {}},
      {"no packs", {false, Digest(7), stamp}, nullptr, EntrySource::kOwnArchive, {}},
      {"missing file", {false, {}, {}}, &index, EntrySource::kArchivePack, PackItem{0, 50, {}}},
      {"digest unknown", {false, {}, stamp}, &index, EntrySource::kArchivePack,
       PackItem{0, 50, {}}},
      {"version with a patch", {false, Digest(7), stamp}, &index, EntrySource::kPatchPack,
       PackItem{0, 10, {}}},
      {"other version with a patch", {false, Digest(8), stamp}, &index, EntrySource::kPatchPack,
       PackItem{10, 20, {}}},
      {"version without a patch", {false, Digest(9), stamp}, &index, EntrySource::kArchivePack,
       PackItem{0, 50, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EntryChoice choice = ChooseEntryItem(0, c.check, c.index, Digest(1));
    EXPECT_EQ(choice.source, c.source) << to_string(choice.source);
    ASSERT_EQ(choice.item.has_value(), c.item.has_value());
    if (c.item) {
      EXPECT_EQ(choice.item->entry, 0u);
      EXPECT_EQ(choice.item->item, *c.item);
      EXPECT_EQ(choice.item->from_patch_pack, c.source == EntrySource::kPatchPack);
    }
    // A patch carries what the check knew, for the check before it is applied.
    ASSERT_EQ(choice.patch.has_value(), c.source == EntrySource::kPatchPack);
    if (choice.patch) {
      EXPECT_EQ(choice.patch->patch_old_md5, *c.check.md5);
      EXPECT_EQ(choice.patch->installed_md5, c.check.md5);
      EXPECT_EQ(JudgePatchBase(*choice.patch, stamp), PatchBaseVerdict::kFits);
    }
  }
  // A patch goes to the listed content it makes, not to another entry's.
  const EntryChoice other = ChooseEntryItem(1, {false, Digest(7), stamp}, &index, Digest(2));
  EXPECT_EQ(other.source, EntrySource::kArchivePack);
  EXPECT_EQ(other.item->item, (PackItem{100, 50, {}}));
}

TEST(PackPlan, AFetchPlanBatchesWhatIsNotInstalled) {
  const PackIndex index = ThreeEntryIndex();
  const FileStamp stamp{1, 2, 3, 4};
  const std::vector<InstalledCheckResult> checks = {
      {false, Digest(7), stamp},  // patched
      {true, Digest(2), stamp},   // in place
      {false, {}, {}},            // missing
  };
  const PackFetchPlan plan =
      PlanPackFetch(checks, index, {Digest(1), Digest(2), Digest(3)});
  ASSERT_EQ(plan.choices.size(), 3u);
  EXPECT_EQ(plan.choices[0].source, EntrySource::kPatchPack);
  EXPECT_EQ(plan.choices[1].source, EntrySource::kInstalled);
  EXPECT_EQ(plan.choices[2].source, EntrySource::kArchivePack);
  // One batch per pack, in the order the run takes their entries.
  ASSERT_EQ(plan.batches.size(), 2u);
  EXPECT_TRUE(plan.batches[0].from_patch_pack);
  EXPECT_EQ(EntriesOf(plan.batches[0]), (std::vector<size_t>{0}));
  EXPECT_FALSE(plan.batches[1].from_patch_pack);
  EXPECT_EQ(EntriesOf(plan.batches[1]), (std::vector<size_t>{2}));
  EXPECT_EQ(plan.batch_of_entry, (std::vector<size_t>{0, PackFetchPlan::kNoBatch, 1}));

  // Everything in place: nothing to fetch.
  const PackFetchPlan none = PlanPackFetch(
      {{true, {}, stamp}, {true, {}, stamp}, {true, {}, stamp}}, index,
      {Digest(1), Digest(2), Digest(3)});
  EXPECT_TRUE(none.batches.empty());
  EXPECT_EQ(none.batch_of_entry, std::vector<size_t>(3, PackFetchPlan::kNoBatch));
}

}  // namespace
}  // namespace varnelo
