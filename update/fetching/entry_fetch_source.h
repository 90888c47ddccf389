// What the fetch side's threads (entry_fetch_threads.h) ask of the world:
// whether an installed file already has its listed content, an entry's own
// archive, a batch of pack items. The run wires the repository and the
// install folder (repository_fetch_source.h); a test wires what it likes.
// Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/memory_budget.h"
#include "transport/fetch.h"
#include "transport/fetched_resource.h"
#include "update/fetching/batch_target.h"
#include "update/fetching/pack_plan.h"
#include "update/list_policy.h"

namespace varnelo {

// One connection's fetches, one after the other on one thread.
class EntryConnection {
 public:
  virtual ~EntryConnection() = default;

  // Fetches the own archive of `entry` (the list's entry `index`) into
  // `archive`, whose path is set: held in memory up to `memory_limit` bytes,
  // in its file beyond. On failure nothing is kept. `events` (may be null)
  // hears its bytes and its waits before retries.
  virtual FetchResult FetchArchive(size_t index, const ListEntry& entry, FetchedResource& archive,
                                   uint64_t memory_limit, const FetchLimits& limits,
                                   FetchEvents* events) = 0;

  // Fetches `batch` from the pack `pack_remote_name` into `targets`, as
  // pack_batch_fetch.h's FetchPackBatch does: each target whose item came
  // whole and checked goes to `on_fetched` at once; a target left with
  // `fetched` false has nothing kept.
  virtual BatchOutcome FetchBatch(std::string_view pack_remote_name, const PackBatch& batch,
                                  std::vector<BatchTarget>& targets, const FetchLimits& limits,
                                  FetchEvents* events,
                                  const std::function<void(BatchTarget&)>& on_fetched,
                                  const std::function<MemoryLoan(uint64_t)>& lend_memory) = 0;
};

class EntryFetchSource {
 public:
  virtual ~EntryFetchSource() = default;

  // Whether the installed file of `entry` (the list's entry `index`) already
  // has the listed content, and what was learnt of it. Called from several
  // threads at once. A stop through `stop` may end it early (not installed).
  virtual InstalledCheckResult CheckInstalled(size_t index, const ListEntry& entry,
                                              std::stop_token stop) = 0;

  // A connection of its own for one fetching thread. Throws std::bad_alloc
  // only.
  virtual std::unique_ptr<EntryConnection> Connect() = 0;
};

}  // namespace varnelo
