// How a run groups the pack items it needs into requests: few batches for a
// fresh install, shared places fetched once, neighbours merged into one
// range, and batches in the order the run takes their entries.
#include <gtest/gtest.h>

#include <vector>

#include "update/pack_plan.h"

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

}  // namespace
}  // namespace varnelo
