/*
 * Prepares the list's entries in the background for the run that takes them. The checking threads
 * compare installed files with the list, while the Run thread waits for each entry's check,
 * fetches its archive if needed and queues the result for Next. The mutex guards the check
 * results, the queue and the stop flag, and one condition variable announces changes to them. Run
 * begins an entry only when the queue is empty, so it works at most one ahead.
 */
#include "update/entry_fetcher.h"

#include <windows.h>

#include "common/remote_name.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "update/installed_files.h"

namespace varnelo {
namespace {

}  // namespace

// Only a local file error names the local path and carries the system error; the others name the
// entry. Calling this with kNone yields kUnexpected, so callers test ok() first.
RunFailure FetchFailure(const FetchResult& result, const std::wstring& relative_path,
                        const std::wstring& local_path) {
  switch (result.error) {
    case FetchError::kTransfer: {
      RunFailure failure = Failure(RunError::kFetch, relative_path);
      failure.transfer = result.transfer;
      return failure;
    }
    case FetchError::kLocalFile:
      return Failure(RunError::kLocalFile, local_path, {}, result.system_error);
    case FetchError::kDiskReserve:
      return Failure(RunError::kDiskReserve, relative_path);
    case FetchError::kTooLarge:
      return Failure(RunError::kTooLarge, relative_path);
    case FetchError::kTooSlow:
      return Failure(RunError::kTooSlow, relative_path);
    case FetchError::kCancelled:
      return Failure(RunError::kCancelled, relative_path);
    case FetchError::kBadRange:
      return Failure(RunError::kUnexpected, relative_path, L"Content-Range");
    case FetchError::kNone:
      break;
  }
  return Failure(RunError::kUnexpected, relative_path);
}

EntryFetcher::EntryFetcher(RepositoryHosts& hosts, unsigned connect_timeout_ms,
                           unsigned read_timeout_ms, std::vector<ListEntry> entries,
                           std::wstring install_folder, std::wstring work_folder,
                           FetchLimits limits, std::stop_token run_stop,
                           const FileStateLookup& record, FetchActivityReporter* activity)
    : fetcher_(hosts, connect_timeout_ms, read_timeout_ms),
      activity_(activity),
      entries_(std::move(entries)),
      install_folder_(std::move(install_folder)),
      work_folder_(std::move(work_folder)),
      limits_(std::move(limits)),
      checked_(entries_.size(), 0),
      stamps_(entries_.size()),
      record_(record),
      stop_with_run_(std::move(run_stop), [this] { Stop(); }) {
  // Set before the threads start, because Prepare passes these limits to the fetch and Stop
  // reaches it through this token.
  limits_.stop = stop_.get_token();
  for (size_t i = 0; i < kCheckThreads; ++i) checkers_.emplace_back(&EntryFetcher::Check, this, i);
  thread_ = std::thread(&EntryFetcher::Run, this);
}

EntryFetcher::~EntryFetcher() {
  // Must come before the joins: Run may be waiting for a queue that nobody will empty any more.
  Stop();
  thread_.join();
  for (std::thread& checker : checkers_) checker.join();
}

void EntryFetcher::Stop() {
  stop_.request_stop();
  {
    // The flag changes under the mutex so that a waiter cannot test it, miss the notification and
    // then sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void EntryFetcher::Check(size_t first) noexcept {
  // Each thread strides over its own entries: with two threads, one takes 0, 2, 4 and the other 1,
  // 3, 5, so no entry is checked twice.
  for (size_t i = first; i < entries_.size() && !stop_.stop_requested(); i += kCheckThreads) {
    const ListEntry& entry = entries_[i];
    const InstalledCheck check =
        CheckInstalledFile(install_folder_ + entry.relative_path, entry, record_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // 0 means not checked yet, 1 installed, 2 to be fetched. The stamp is stored under the same
      // lock, so whoever sees a non-zero state also finds its stamp.
      checked_[i] = check.installed ? 1 : 2;
      stamps_[i] = check.stamp;
    }
    changed_.notify_all();
  }
}

bool EntryFetcher::WaitForCheck(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, index] { return stopped_ || checked_[index] != 0; });
  // False means either that the file must be fetched or that a stop came before its check; Prepare
  // tells the two apart.
  return checked_[index] == 1;
}

FetchedEntry EntryFetcher::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty(); });
  FetchedEntry entry = std::move(ready_.front());
  ready_.pop_front();
  // Wakes Run, which waits in WaitForRoom for the queue to become empty.
  changed_.notify_all();
  return entry;
}

bool EntryFetcher::WaitForRoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || ready_.empty(); });
  return !stopped_;
}

void EntryFetcher::Push(FetchedEntry entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

void EntryFetcher::Run() noexcept {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!WaitForRoom()) return;
    FetchedEntry entry;
    try {
      entry = Prepare(i);
    } catch (...) {
      // Only memory can run out here; the run ends, said with the entry.
      entry.failure = Failure(RunError::kUnexpected, entries_[i].relative_path, {},
                              ERROR_NOT_ENOUGH_MEMORY);
    }
    // Noted before the move, after which the entry's content can no longer be relied on.
    const bool failed = entry.failure.has_value();
    Push(std::move(entry));
    if (failed) return;
  }
}

FetchedEntry EntryFetcher::Prepare(size_t index) {
  const ListEntry& entry = entries_[index];
  FetchedEntry result;
  // An installed file that already has the listed content is kept: an update
  // fetches only what changed, and a run repairs what is missing or damaged.
  if (activity_) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Checking is reported only when the run would really wait for it. The lock is released first,
    // so the reporter is not called with the mutex held.
    if (checked_[index] == 0) {
      lock.unlock();
      activity_->Checking(static_cast<int>(index));
    }
  }
  if (WaitForCheck(index)) {
    result.already_installed = true;
    std::lock_guard<std::mutex> lock(mutex_);
    result.installed_stamp = stamps_[index];
    return result;
  }
  // Without this test, an entry left unchecked by a stop would be taken for one to fetch.
  if (stop_.stop_requested()) {
    result.failure = Failure(RunError::kCancelled, entry.relative_path);
    return result;
  }
  // The index keeps the names apart, such as archive-3.7z for entry 3. The folder is joined as it
  // stands, so it must end in a separator.
  result.archive.path = work_folder_ + L"archive-" + std::to_wstring(index) + L".7z";
  // Declared outside the condition because the fetch is given its address and needs it alive until
  // it returns.
  std::optional<FetchActivityReporter::Resource> events;
  if (activity_) events.emplace(*activity_, static_cast<int>(index), entry.relative_path);
  // Archives up to this size stay in memory.
  constexpr size_t kArchiveMemoryLimit = 4u << 20;
  const FetchResult fetched =
      fetcher_.FetchArchive(EncodeRemoteName(FromWide(entry.relative_path)), result.archive,
                            kArchiveMemoryLimit, limits_, events ? &*events : nullptr);
  if (!fetched.ok()) {
    result.failure = FetchFailure(fetched, entry.relative_path, result.archive.path);
  }
  return result;
}

}  // namespace varnelo
