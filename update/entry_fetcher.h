// The fetch side of a run: the archives of the list's entries, fetched on a
// thread of their own while the run unpacks the entry before, so that the
// transfer and the unpacking overlap.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/file_state_record.h"
#include "update/fetch.h"
#include "update/fetch_activity.h"
#include "update/fetched_archive.h"
#include "update/resilient_fetch.h"
#include "update/list_policy.h"
#include "update/update_observer.h"

namespace varnelo {

// What the fetch side found for one entry.
struct FetchedEntry {
  // The installed file already has the listed content: nothing to fetch.
  bool already_installed = false;
  // With already_installed: the installed file's stamp, when it was taken.
  std::optional<FileStamp> installed_stamp;
  // Otherwise the archive: in memory, or in a file of the working folder.
  FetchedArchive archive;
  // The entry cannot be installed; the run ends here.
  std::optional<RunFailure> failure;
};

// The run's failure for a fetch that did not work: `relative_path` names the
// resource, `local_path` the file it was to go to.
RunFailure FetchFailure(const FetchResult& result, const std::wstring& relative_path,
                        const std::wstring& local_path);

// Goes through the entries in list order on its own thread (every entry has
// passed the list's rules already): skips an entry whose installed file
// already has its digest (trusted from `record` when the file is as it was
// recorded, otherwise read), and fetches the others' archives from the run's
// hosts (resilient_fetch.h), at most one archive ahead of the entries the run takes. After a
// failure, or once `run_stop` is requested, it fetches nothing more.
// Destroying it stops the fetch in progress and waits for its threads;
// archives it leaves are the run's to delete.
class EntryFetcher {
 public:
  static constexpr size_t kCheckThreads = 2;

  EntryFetcher(RepositoryHosts& hosts, unsigned connect_timeout_ms, unsigned read_timeout_ms,
               std::vector<ListEntry> entries, std::wstring install_folder,
               std::wstring work_folder, FetchLimits limits, std::stop_token run_stop,
               const FileStateLookup& record, FetchActivityReporter* activity = nullptr);
  ~EntryFetcher();
  EntryFetcher(const EntryFetcher&) = delete;
  EntryFetcher& operator=(const EntryFetcher&) = delete;

  // The next entry in list order, once the fetch side is done with it.
  FetchedEntry Next();

 private:
  void Stop();
  void Run() noexcept;
  FetchedEntry Prepare(size_t index);
  // Whether the entries' installed files already have their digests, taken
  // ahead of the fetch by kCheckThreads threads (an update reads every
  // installed file; those reads overlap each other and the fetch).
  void Check(size_t first) noexcept;
  bool WaitForCheck(size_t index);
  // Waits until the run has taken what is ready; false when stopped.
  bool WaitForRoom();
  void Push(FetchedEntry entry);

  ResilientFetcher fetcher_;
  FetchActivityReporter* const activity_;  // may be null
  const std::vector<ListEntry> entries_;
  const std::wstring install_folder_;
  const std::wstring work_folder_;
  FetchLimits limits_;
  // Stopped by the destructor, or with the run.
  std::stop_source stop_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FetchedEntry> ready_;
  bool stopped_ = false;
  // Per entry: 0 not yet checked, 1 installed, 2 to be fetched; and the
  // stamp of an installed file.
  std::vector<unsigned char> checked_;
  std::vector<std::optional<FileStamp>> stamps_;
  // The run's; it outlives the fetcher.
  const FileStateLookup& record_;
  std::vector<std::thread> checkers_;
  std::thread thread_;
  // Last: it reaches the members above, and it is removed before they go.
  std::stop_callback<std::function<void()>> stop_with_run_;
};

}  // namespace varnelo
