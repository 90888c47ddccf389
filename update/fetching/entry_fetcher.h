// The fetch side of a run: the archives of the list's entries, fetched over
// several connections at once while the run unpacks and places the entries
// before them, so that round trips, transfers and unpacking overlap. The
// threads and the hand-off (entry_fetch_threads.h, entry_handoff.h) over the
// repository and the install folder (repository_fetch_source.h).
#pragma once

#include <string>
#include <vector>

#include "archives/thread_start.h"
#include "format/file_state_record.h"
#include "transport/fetch.h"
#include "transport/repository_hosts.h"
#include "update/fetching/entry_fetch_threads.h"
#include "update/fetching/fetch_activity.h"
#include "update/fetching/fetch_ahead.h"
#include "update/fetching/fetched_entry.h"
#include "update/fetching/pack_sources.h"
#include "update/fetching/repository_fetch_source.h"
#include "update/list_policy.h"
#include "update/update_observer.h"

namespace varnelo {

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
  static constexpr size_t kCheckThreads = EntryFetchThreads::kCheckThreads;
  // The longest a piece of a pack waits for memory before it goes to a file.
  static constexpr unsigned kMemoryWaitMs = EntryHandoff::kMemoryWaitMs;

  EntryFetcher(RepositoryHosts& hosts, EntryFetcherSettings settings,
               std::vector<ListEntry> entries, std::stop_token run_stop,
               const FileStateLookup& record, FetchActivityReporter* activity = nullptr,
               const ThreadStarter& start_thread = StartSystemThread);
  ~EntryFetcher() = default;
  EntryFetcher(const EntryFetcher&) = delete;
  EntryFetcher& operator=(const EntryFetcher&) = delete;

  // The next entry in list order, once the fetch side is done with it. After
  // an entry with a failure, there is nothing more to take.
  FetchedEntry Next() { return threads_.Next(); }

 private:
  // Before the threads, which use it until they are joined.
  RepositoryFetchSource source_;
  EntryFetchThreads threads_;
};

}  // namespace varnelo
