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
#include "format/file_state_record.h"
#include "transport/fetch.h"
#include "update/fetch_activity.h"
#include "transport/fetched_archive.h"
#include "update/installed_files.h"
#include "update/list_policy.h"
#include "update/pack_plan.h"
#include "update/pack_sources.h"
#include "update/patch_base.h"
#include "transport/resilient_fetch.h"
#include "update/update_observer.h"

namespace varnelo {

// Connections a run fetches archives over when the build says nothing else:
// as many as a browser opens to one host.
inline constexpr size_t kDefaultFetchConnections = 6;
inline constexpr size_t kMaxFetchConnections = 16;

// What the fetch side may hold ahead of the entry the run takes next.
struct FetchAhead {
  // Kept-alive connections, each fetching one archive at a time. 1: one
  // archive after the other, one ahead of the run.
  size_t connections = kDefaultFetchConnections;
  // Entries requested or fetched and not yet taken by the run; 0: one with a
  // single connection, twice the connections otherwise (so that the others
  // go on while one archive is slow to come).
  size_t max_entries = 0;
  // No further archive is requested while the archives fetched ahead (and the
  // bytes of those still coming) reach this.
  uint64_t max_bytes = 64ull << 20;
  // Archives up to max_archive_in_memory bytes are held in memory while
  // these held together stay within memory_bytes; the others go to files.
  // Small: most archives of a product are tens of KiB, and what is lent here
  // adds to the unpackers' dictionaries at the run's peak.
  uint64_t memory_bytes = 4ull << 20;
  uint64_t max_archive_in_memory = 2ull << 20;
};

// Memory the fetch side lent to an archive held in memory, given back when
// the archive is done with (moved along with it to the unpacking).
class MemoryLoan {
 public:
  MemoryLoan() = default;
  MemoryLoan(std::function<void(uint64_t)> give_back, uint64_t bytes)
      : give_back_(std::move(give_back)), bytes_(bytes) {}
  MemoryLoan(MemoryLoan&& other) noexcept
      : give_back_(std::move(other.give_back_)), bytes_(std::exchange(other.bytes_, 0)) {}
  MemoryLoan& operator=(MemoryLoan&& other) noexcept {
    if (this != &other) {
      Release();
      give_back_ = std::move(other.give_back_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~MemoryLoan() { Release(); }
  uint64_t bytes() const { return bytes_; }
  // Keeps `bytes` of the loan and gives back the rest.
  void ShrinkTo(uint64_t bytes) {
    if (bytes >= bytes_ || !give_back_) return;
    give_back_(bytes_ - bytes);
    bytes_ = bytes;
  }
  void Release() { ShrinkTo(0); }

 private:
  std::function<void(uint64_t)> give_back_;
  uint64_t bytes_ = 0;
};

// What the fetch side found for one entry.
struct FetchedEntry {
  // The installed file already has the listed content: nothing to fetch.
  bool already_installed = false;
  // With already_installed: the installed file's stamp, when it was taken.
  std::optional<FileStamp> installed_stamp;
  // Otherwise the archive, in memory or in the working folder.
  FetchedArchive archive;
  // Set when the archive is a patch archive (format/pack_index.h) to apply
  // to the installed file, not the entry's own archive: what the patch
  // starts from and what the check knew of the installed file.
  std::optional<PatchBase> patch;
  // The memory the archive holds, while it is held.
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
  bool Claim(size_t& index, uint64_t& memory_limit);
  bool HasRoomLocked() const;
  FetchedEntry Prepare(ResilientFetcher& fetcher, size_t index, uint64_t memory_limit);
  void Complete(size_t index, FetchedEntry entry, uint64_t memory_limit);
  void OnArchiveBytes(size_t index, uint64_t bytes);
  void GiveBackMemory(uint64_t bytes);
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
  uint64_t LendForPiece(size_t batch, uint64_t size);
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
  std::vector<Slot> slots_;
  size_t next_claim_ = 0;
  size_t next_take_ = 0;
  uint64_t ahead_bytes_ = 0;    // Slot::bytes of the entries claimed and not taken
  uint64_t memory_in_use_ = 0;  // lent to archives held in memory
  bool stopped_ = false;
  std::optional<RunFailure> stopped_for_;  // the failure that stopped it, if one did
  // Per entry: what the check of its installed file found, and the file's
  // stamp as the check took it (none for a missing file).
  enum class InstalledState : unsigned char {
    kNotChecked,  // the checking threads have not come to it yet
    kInstalled,   // the file in place has the listed digest: nothing to fetch
    kToFetch,     // missing or different: its archive is fetched
  };
  std::vector<InstalledState> checked_;
  std::vector<std::optional<FileStamp>> stamps_;
  // Per entry: the installed file's digest, where its check learnt it.
  std::vector<std::optional<Md5Digest>> installed_md5_;
  size_t checks_done_ = 0;
  // With packs: the batches, planned once, and claimed in order.
  bool planned_ = false;
  std::vector<PackBatch> batches_;
  size_t next_batch_ = 0;
  size_t batches_in_flight_ = 0;
  std::vector<size_t> batch_of_entry_;  // per entry, its batch (SIZE_MAX: none)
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
