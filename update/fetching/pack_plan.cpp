/*
 * Decides where each list entry's content comes from and groups the pack items to fetch into
 * batches. PlanPackFetch picks a source per entry with ChooseEntryItem, hands the chosen items to
 * PlanPackBatches, and then maps entries back to their batches. Archive and patch items are cut
 * separately, since a batch is fetched from a single pack. MergePieces turns a batch's pieces into
 * the byte ranges to request.
 */
#include "update/fetching/pack_plan.h"

#include <algorithm>

namespace varnelo {

namespace {

// Cuts the items of one pack, by offset, into batches.
void PlanOnePack(std::vector<NeededItem> items, bool from_patch_pack, uint64_t target,
                 std::vector<PackBatch>& batches) {
  // Sorting by offset puts equal items side by side, which the sharing test below relies on, and
  // lets end mark how far the batch reaches.
  std::stable_sort(items.begin(), items.end(), [](const NeededItem& a, const NeededItem& b) {
    return a.item.offset < b.item.offset;
  });
  PackBatch batch;
  batch.from_patch_pack = from_patch_pack;
  size_t ranges = 0;
  uint64_t end = 0;  // of the batch's last piece
  const auto flush = [&] {
    if (batch.pieces.empty()) return;
    batches.push_back(std::move(batch));
    batch = PackBatch{};
    batch.from_patch_pack = from_patch_pack;
    ranges = 0;
  };
  for (const NeededItem& needed : items) {
    if (!batch.pieces.empty()) {
      BatchPiece& last = batch.pieces.back();
      // Entries that need the same item share one piece, so its bytes are counted and fetched
      // once.
      if (last.item == needed.item) {
        last.entries.push_back(needed.entry);
        batch.first_entry = std::min(batch.first_entry, needed.entry);
        continue;
      }
      const bool overlaps = needed.item.offset < end;
      // The std::min keeps the unsigned difference from wrapping when the item begins before end;
      // an overlap then gives a gap of 0.
      const bool new_range =
          needed.item.offset - std::min(needed.item.offset, end) >= kPackMergeGapBytes;
      // A batch is full once it reaches the target, so that no more than
      // the wanted count of batches is made; it never passes the largest
      // batch but for an item larger than that alone.
      if (overlaps || batch.bytes >= target || batch.bytes + needed.item.size > kMaxBatchBytes ||
          (new_range && ranges >= kMaxRangesPerRequest)) {
        flush();
      }
    }
    // Tested again because flush may just have emptied the batch. If it did not, the item begins
    // at or after end, so the subtraction below cannot wrap.
    if (batch.pieces.empty()) {
      ranges = 1;
      batch.first_entry = needed.entry;
    } else if (needed.item.offset - end >= kPackMergeGapBytes) {
      ++ranges;
    }
    batch.pieces.push_back({needed.item, {needed.entry}});
    batch.bytes += needed.item.size;
    batch.first_entry = std::min(batch.first_entry, needed.entry);
    end = needed.item.offset + needed.item.size;
  }
  flush();
}

}  // namespace

const char* to_string(EntrySource source) {
  switch (source) {
    case EntrySource::kInstalled: return "installed";
    case EntrySource::kOwnArchive: return "own-archive";
    case EntrySource::kArchivePack: return "archive-pack";
    case EntrySource::kPatchPack: return "patch-pack";
  }
  return "?";
}

EntryChoice ChooseEntryItem(size_t entry, const InstalledCheckResult& check,
                            const PackIndex* index, const Md5Digest& listed_md5) {
  EntryChoice choice;
  if (check.installed) {
    choice.source = EntrySource::kInstalled;
    return choice;
  }
  if (index == nullptr) {
    choice.source = EntrySource::kOwnArchive;
    return choice;
  }
  // A patch is looked up by the installed file's digest, so an entry whose check learnt none takes
  // the whole archive.
  const PackPatchRecord* patch = check.md5 ? index->FindPatch(*check.md5, listed_md5) : nullptr;
  if (patch != nullptr) {
    choice.source = EntrySource::kPatchPack;
    choice.item = NeededItem{entry, true, patch->item};
    choice.patch = PatchBase{patch->old_md5, check.md5, check.stamp};
  } else {
    choice.source = EntrySource::kArchivePack;
    choice.item = NeededItem{entry, false, index->archives[entry].item};
  }
  return choice;
}

std::vector<PackBatch> PlanPackBatches(std::vector<NeededItem> needed, size_t batch_count) {
  uint64_t total = 0;
  std::vector<NeededItem> archives, patches;
  for (const NeededItem& item : needed) {
    total += item.item.size;
    (item.from_patch_pack ? patches : archives).push_back(item);
  }
  const size_t count = std::max<size_t>(batch_count, 1);
  // The share per batch is rounded up: 100 bytes over 3 batches gives 34, before the clamp. The
  // lower bound can make fewer batches than asked, the upper bound more.
  const uint64_t target =
      std::clamp<uint64_t>((total + count - 1) / count, kMinBatchBytes, kMaxBatchBytes);
  std::vector<PackBatch> batches;
  PlanOnePack(std::move(archives), false, target, batches);
  PlanOnePack(std::move(patches), true, target, batches);
  // Batches holding the earliest entries come first, whichever pack they are from.
  std::stable_sort(batches.begin(), batches.end(), [](const PackBatch& a, const PackBatch& b) {
    return a.first_entry < b.first_entry;
  });
  return batches;
}

PackFetchPlan PlanPackFetch(const std::vector<InstalledCheckResult>& checks,
                            const PackIndex& index, const std::vector<Md5Digest>& listed_md5,
                            size_t batch_count) {
  PackFetchPlan plan;
  std::vector<NeededItem> needed;
  plan.choices.reserve(checks.size());
  for (size_t i = 0; i < checks.size(); ++i) {
    plan.choices.push_back(ChooseEntryItem(i, checks[i], &index, listed_md5[i]));
    if (plan.choices.back().item) needed.push_back(*plan.choices.back().item);
  }
  plan.batches = PlanPackBatches(std::move(needed), batch_count);
  // Installed entries have no item and keep kNoBatch.
  plan.batch_of_entry.assign(checks.size(), PackFetchPlan::kNoBatch);
  for (size_t b = 0; b < plan.batches.size(); ++b) {
    for (const BatchPiece& piece : plan.batches[b].pieces) {
      for (size_t entry : piece.entries) plan.batch_of_entry[entry] = b;
    }
  }
  return plan;
}

std::vector<RequestRange> MergePieces(const std::vector<BatchPiece>& pieces, uint64_t merge_gap) {
  std::vector<RequestRange> ranges;
  for (const BatchPiece& piece : pieces) {
    const uint64_t first = piece.item.offset;
    const uint64_t end = first + piece.item.size;
    if (!ranges.empty()) {
      RequestRange& last = ranges.back();
      const uint64_t last_end = last.first + last.size;
      // With a merge_gap of 100, pieces at 0 to 50 and 120 to 150 become one range of 150 bytes,
      // the 70 between them included; a second piece beginning at 150 or later would start its own
      // range.
      if (first >= last_end && first - last_end < merge_gap) {
        last.size = end - last.first;
        continue;
      }
    }
    ranges.push_back({first, piece.item.size});
  }
  return ranges;
}

}  // namespace varnelo
