// The fetch side of a run: the archives of the list's entries, fetched over
// several connections at once while the run unpacks and places the entries
// before them, so that round trips, transfers and unpacking overlap.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archives/thread_start.h"
#include "common/memory_budget.h"
#include "format/file_state_record.h"
#include "transport/fetch.h"
#include "transport/fetched_resource.h"
#include "transport/resilient_fetch.h"
#include "update/fetching/fetch_activity.h"
#include "update/fetching/fetch_ahead.h"
#include "update/fetching/pack_plan.h"
#include "update/fetching/pack_sources.h"
#include "update/installed_files.h"
#include "update/list_policy.h"
#include "update/patch_base.h"
#include "update/update_observer.h"

namespace varnelo {

// What the fetch side found for one entry.
struct FetchedEntry {
  // The installed file already has the listed content: nothing to fetch.
  bool already_installed = false;
  // With already_installed: the installed file's stamp, when it was taken.
  std::optional<FileStamp> installed_stamp;
  // Otherwise the archive, in memory or in the working folder.
  FetchedResource archive;
  // Set when the archive is a patch archive (format/pack_index.h) to apply
  // to the installed file, not the entry's own archive: what the patch
  // starts from and what the check knew of the installed file.
  std::optional<PatchBase> patch;
  // The memory the archive holds, while it is held: lent by the fetch side's
  // budget (FetchAhead::memory_bytes), given back when the entry is done with.
  MemoryLoan memory;
  // The entry cannot be installed; the run ends here.
  std::optional<RunFailure> failure;
};

struct EntryFetcherSettings {
  std::wstring install_folder;  // ending in a backslash
  std::wstring work_folder;     // where archives that are not held in memory go
  unsigned connect_timeout_ms = kDefaultConnectTimeoutMs;
  unsigned read_timeout_ms = kDefaultReadTimeoutMs;
  FetchLimits limits;
  FetchAhead ahead;
  // The repository's packs for the run's list; null: every entry's own
  // archive is fetched. The run's; it outlives the fetcher.
  const PackSources* packs = nullptr;
};

// Goes through the entries (every one has passed the list's rules already):
// skips an entry whose installed file already has its digest (trusted from
// `record` when the file is as it was recorded, otherwise read), and fetches
// the others' archives from the run's hosts (resilient_fetch.h) over up to
// `ahead.connections` connections per host. Archives are requested in list
// order and handed out in list order (Next), within the bounds of FetchAhead.
//
// With packs, the fetch side first waits for every check, then takes for
// each entry to fetch a patch from its installed version where the index
// has one, else its archive from the archive pack, in the batches of
// pack_plan.h, one batch a request on each connection, within
// FetchAhead::max_bytes (the entry-count bound does not apply: a batch makes
// many entries). An item that comes damaged or not at all, and every entry
// after a server answered a range with the whole pack, gets its own archive
// as without packs.
//
// The first failure stops every fetch at once (those in flight are cut) and
// nothing more is requested; the run still gets, in list order, the entries
// that were complete before it, then that failure (at the first entry that
// is not complete, whichever that is). Once `run_stop` is requested, the
// same happens with kCancelled. Destroying the fetcher stops it and waits for
// its threads; archives it leaves in the working folder are the run's to
// delete.
//
// Its threads are started through `start_thread`. When one cannot be
// started, those that were are stopped and joined at once, and the first
// entry taken carries the failure (kThreadStart).
class EntryFetcher {
 public:
  static constexpr size_t kCheckThreads = 2;
  // The longest a piece of a pack waits for memory before it goes to a file.
  static constexpr unsigned kMemoryWaitMs = 5000;

  EntryFetcher(RepositoryHosts& hosts, EntryFetcherSettings settings,
               std::vector<ListEntry> entries, std::stop_token run_stop,
               const FileStateLookup& record, FetchActivityReporter* activity = nullptr,
               const ThreadStarter& start_thread = StartSystemThread);
  ~EntryFetcher();
  EntryFetcher(const EntryFetcher&) = delete;
  EntryFetcher& operator=(const EntryFetcher&) = delete;

  // The next entry in list order, once the fetch side is done with it. After
  // an entry with a failure, there is nothing more to take.
  FetchedEntry Next();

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
  class Progress;

  void Stop();
  // Joins every thread started; after Stop, or before any was started.
  void JoinThreads() noexcept;
  // Stops the fetch side for `failure`, the first one, unless it was stopped
  // already.
  void StopFor(const RunFailure& failure);
  void FetchLoop() noexcept;
  // Claims the next entry to work on; false when there is none or the fetch
  // side is stopped.
  // `memory`: what the entry's archive may hold in memory.
  bool Claim(size_t& index, MemoryLoan& memory);
  bool HasRoomLocked() const;
  FetchedEntry Prepare(ResilientFetcher& fetcher, size_t index, uint64_t memory_limit);
  // Hands `entry` to the run with the part of `memory` its archive holds.
  void Complete(size_t index, FetchedEntry entry, MemoryLoan memory);
  void OnArchiveBytes(size_t index, uint64_t bytes);
  // Whether the entries' installed files already have their digests, taken
  // ahead of the fetch by kCheckThreads threads (an update reads every
  // installed file that changed since the record; those reads overlap each
  // other and the fetch).
  void Check(size_t first) noexcept;
  bool WaitForCheck(size_t index);
  // The pack side: plans the batches once every check is in (mutex_ held),
  // claims the next one, and fetches it.
  void PlanBatchesLocked();
  bool ClaimBatch(size_t& batch);
  void FetchBatch(ResilientFetcher& fetcher, size_t batch);
  // Memory for a piece of `batch` about to come, `size` bytes: lent once the
  // archives held leave room for it, so that the batch comes at the pace the
  // run takes its entries and small archives stay in memory as without
  // packs; 0 (the piece goes to a file) for a piece above
  // max_archive_in_memory, and when waiting could hold up the run: its next
  // entry is one of this batch's still to come, or the wait passes
  // kMemoryWaitMs.
  MemoryLoan LendForPiece(size_t batch, uint64_t size);
  bool RunWaitsOnBatchLocked(size_t batch) const;

  RepositoryHosts& hosts_;
  const EntryFetcherSettings settings_;
  const size_t connection_count_;
  const size_t max_entries_ahead_;
  FetchActivityReporter* const activity_;  // may be null
  const std::vector<ListEntry> entries_;
  FetchLimits limits_;
  // Stopped by a failure, by the destructor, or with the run.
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
  // Per entry: how far the check of its installed file is.
  enum class InstalledState : unsigned char {
    kNotChecked,  // the checking threads have not come to it yet
    kInstalled,   // the file in place has the listed digest: nothing to fetch
    kToFetch,     // missing or different: its archive is fetched
  };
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
  // The run's; it outlives the fetcher.
  const FileStateLookup& record_;
  FolderStamps installed_stamps_;  // the checking threads' folder listings
  std::vector<std::thread> checkers_;
  std::vector<std::thread> connections_;
  // Last: it reaches the members above, and it is removed before they go.
  std::stop_callback<std::function<void()>> stop_with_run_;
};

}  // namespace varnelo
