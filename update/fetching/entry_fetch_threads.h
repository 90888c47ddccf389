// The fetch side's threads: kCheckThreads threads that check the installed
// files ahead of the fetch, and one loop per connection that fetches
// entries' own archives or, with packs, batches of pack items, all through
// an EntryFetchSource and handed to the run in list order through an
// EntryHandoff. Platform-free: entry_fetcher.h wires the repository, a test
// a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "archives/thread_start.h"
#include "transport/fetch.h"
#include "update/fetching/entry_fetch_source.h"
#include "update/fetching/entry_handoff.h"
#include "update/fetching/fetch_activity.h"
#include "update/fetching/fetch_ahead.h"
#include "update/fetching/fetched_entry.h"
#include "update/fetching/pack_sources.h"
#include "update/list_policy.h"

namespace varnelo {

struct EntryFetchThreadsSettings {
  std::wstring work_folder;  // where archives that are not held in memory go
  FetchLimits limits;
  FetchAhead ahead;
  // The repository's packs for the run's list; null: every entry's own
  // archive is fetched. The run's; it outlives the threads.
  const PackSources* packs = nullptr;
};

// Each entry is checked first (an installed file with the listed content
// passes through unfetched); the others' archives are claimed in list order
// within the bounds of FetchAhead and fetched, each into
// "<work_folder>archive-<index>.7z" when not held in memory. With packs, the
// threads first wait for every check, then fetch the batches of pack_plan.h,
// one a request on each connection; an item that comes damaged or not at
// all, and every entry after a server answered a range with the whole pack,
// gets its own archive instead. The first failure stops every fetch at once
// (see EntryHandoff for what the run then takes); once `run_stop` is
// requested, the same happens with kCancelled. Destroying the threads stops
// them and waits for them.
class EntryFetchThreads {
 public:
  static constexpr size_t kCheckThreads = 2;

  // `source` outlives the threads.
  EntryFetchThreads(EntryFetchSource& source, EntryFetchThreadsSettings settings,
                    std::vector<ListEntry> entries, std::stop_token run_stop,
                    FetchActivityReporter* activity = nullptr);
  ~EntryFetchThreads();
  EntryFetchThreads(const EntryFetchThreads&) = delete;
  EntryFetchThreads& operator=(const EntryFetchThreads&) = delete;

  // Starts the checking threads, then the connections, through
  // `start_thread`. When one cannot be started, those that were are stopped
  // and joined, and what `start_thread` threw is thrown on: the caller says
  // which failure the run takes (EndWith).
  void Start(const ThreadStarter& start_thread);
  // After a Start that threw: the first entry taken carries `failure`.
  void EndWith(RunFailure failure) { handoff_.EndWith(std::move(failure)); }

  // The next entry in list order, once the fetch side is done with it. After
  // an entry with a failure, there is nothing more to take.
  FetchedEntry Next() { return handoff_.Next(); }

  size_t connection_count() const { return connection_count_; }

 private:
  class Progress;

  void JoinThreads() noexcept;
  void Check(size_t first) noexcept;
  void FetchLoop() noexcept;
  FetchedEntry Prepare(EntryConnection& connection, size_t index, uint64_t memory_limit);
  void FetchBatch(EntryConnection& connection, size_t batch);
  std::wstring ArchivePath(size_t index) const;

  EntryFetchSource& source_;
  const EntryFetchThreadsSettings settings_;
  const size_t connection_count_;
  FetchActivityReporter* const activity_;  // may be null
  const std::vector<ListEntry> entries_;
  EntryHandoff handoff_;
  FetchLimits limits_;
  std::vector<std::thread> checkers_;
  std::vector<std::thread> connections_;
  // Last: it reaches the members above, and it is removed before they go.
  std::stop_callback<std::function<void()>> stop_with_run_;
};

}  // namespace varnelo
