// Where the fetch side's threads and the run meet: one slot per list entry,
// filled in whatever order the connections finish and taken by the run in
// list order (Next), the claims of entries and pack batches within the
// bounds on running ahead (fetch_ahead.h), what the installed files' checks
// found, and the stop that a failure, the run or the owner asks for.
// Platform-free; every member is safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/memory_budget.h"
#include "update/fetching/fetch_ahead.h"
#include "update/fetching/fetched_entry.h"
#include "update/fetching/pack_plan.h"
#include "update/fetching/pack_sources.h"
#include "update/list_policy.h"
#include "update/update_observer.h"

namespace varnelo {

class EntryHandoff {
 public:
  // The longest a piece of a pack waits for memory before it goes to a file.
  static constexpr unsigned kMemoryWaitMs = 5000;

  // `entries` and `packs` (null: no packs) are the owner's and outlive the
  // hand-off. Without packs, at most `max_entries_ahead` entries are claimed
  // and not taken.
  EntryHandoff(const std::vector<ListEntry>& entries, const FetchAhead& ahead,
               size_t max_entries_ahead, const PackSources* packs);
  EntryHandoff(const EntryHandoff&) = delete;
  EntryHandoff& operator=(const EntryHandoff&) = delete;

  // Requested once the fetch side is stopped: fetches under way heed it.
  std::stop_token stop_token() const { return stop_.get_token(); }
  bool stop_requested() const { return stop_.stop_requested(); }

  // Stops the fetch side: every wait ends, nothing more is claimed, and an
  // entry not claimed yet is taken as kCancelled (or as the failure that
  // stopped it, if one did).
  void Stop();
  // Stops the fetch side for `failure`, the first one, unless it was stopped
  // already.
  void StopFor(const RunFailure& failure);
  // The failure every entry not complete is taken with, from now on: for a
  // fetch side that could not start (stopped already).
  void EndWith(RunFailure failure);

  // The installed file of entry `index` was checked and found `check`.
  void RecordCheck(size_t index, InstalledCheckResult check);
  bool IsChecked(size_t index);
  // Waits for the check of entry `index`: whether its installed file already
  // has the listed content (its stamp to `stamp` then). False, at once, once
  // stopped.
  bool WaitForCheck(size_t index, std::optional<FileStamp>& stamp);

  // Without packs: claims the next entry in list order once the bounds on
  // running ahead leave room for it; false when there is none left or the
  // fetch side is stopped. `memory`: what its archive may hold in memory.
  bool Claim(size_t& index, MemoryLoan& memory);
  // The bytes of entry `index`'s archive so far, counted against
  // FetchAhead::max_bytes until the run takes it.
  void OnArchiveBytes(size_t index, uint64_t bytes);
  // Hands `entry` to the run with the part of `memory` its archive holds.
  // An entry with a failure stops the fetch side for it.
  void Complete(size_t index, FetchedEntry entry, MemoryLoan memory);
  // The next entry in list order, once it is complete; or, once stopped, the
  // failure that stopped it (kCancelled for a stop) at the first entry not
  // complete. After an entry with a failure, there is nothing more to take.
  FetchedEntry Next();

  // With packs: once every check is in, plans the batches (the installed
  // entries complete at once) and claims the next one while the bounds on
  // running ahead allow, always the one the run waits on; false when none is
  // left or the fetch side is stopped.
  bool ClaimBatch(size_t& batch);
  // Not changed once planned.
  const PackBatch& batch(size_t batch) const { return batches_[batch]; }
  const std::optional<PatchBase>& patch_base(size_t entry) const { return patch_base_[entry]; }
  // Whether the batch just claimed is fetched from its pack: false once a
  // server answered a range with the whole pack, and the batch no longer
  // counts as in flight then (its entries go alone).
  bool BatchGoesByRanges();
  // The batch fetched by ranges ended; `ranges_refused`: its server answered
  // a range with the whole pack.
  void EndBatch(bool ranges_refused);
  // Memory for a piece of `batch` about to come, `size` bytes: lent once the
  // archives held leave room for it, so that the batch comes at the pace the
  // run takes its entries and small archives stay in memory as without
  // packs; 0 (the piece goes to a file) for a piece above
  // max_archive_in_memory, and when waiting could hold up the run: its next
  // entry is one of this batch's still to come, or the wait passes
  // kMemoryWaitMs.
  MemoryLoan LendForPiece(size_t batch, uint64_t size);

 private:
  struct Slot {
    std::optional<FetchedEntry> entry;
    // The failure came after the fetch side was stopped: it is the stop's
    // consequence, not the entry's own.
    bool after_stop = false;
    // The archive's bytes so far, counted against FetchAhead::max_bytes.
    uint64_t bytes = 0;
    // A connection took the entry (alone, in a batch, or as installed).
    bool claimed = false;
  };
  // Per entry: how far the check of its installed file is.
  enum class InstalledState : unsigned char {
    kNotChecked,  // the checking threads have not come to it yet
    kInstalled,   // the file in place has the listed digest: nothing to fetch
    kToFetch,     // missing or different: its archive is fetched
  };

  bool HasRoomLocked() const;
  void PlanBatchesLocked();
  bool RunWaitsOnBatchLocked(size_t batch) const;

  const std::vector<ListEntry>& entries_;
  const FetchAhead ahead_;
  const size_t max_entries_ahead_;
  const PackSources* const packs_;  // may be null
  std::stop_source stop_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Lent to archives held in memory; a give-back wakes the waits on changed_.
  // Before the slots: the loans they hold give back into it as they go.
  MemoryBudget memory_;
  std::vector<Slot> slots_;
  size_t next_claim_ = 0;
  size_t next_take_ = 0;
  uint64_t ahead_bytes_ = 0;  // Slot::bytes of the entries claimed and not taken
  bool stopped_ = false;
  std::optional<RunFailure> stopped_for_;  // the failure that stopped it, if one did
  std::vector<InstalledState> checked_;
  // Per entry: what its check found, once checked_ says it is done.
  std::vector<InstalledCheckResult> checks_;
  size_t checks_done_ = 0;
  // With packs: the batches, planned once, and claimed in order.
  bool planned_ = false;
  std::vector<PackBatch> batches_;
  size_t next_batch_ = 0;
  size_t batches_in_flight_ = 0;
  std::vector<size_t> batch_of_entry_;  // per entry, its batch (PackFetchPlan::kNoBatch: none)
  // Per entry fetched as a patch: what the patch starts from and what the
  // check knew of the installed file. Not changed once planned.
  std::vector<std::optional<PatchBase>> patch_base_;
  // A server answered a range with the whole pack: the rest go alone.
  bool ranges_refused_ = false;
};

}  // namespace varnelo
