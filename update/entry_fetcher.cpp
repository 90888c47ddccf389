#include "update/entry_fetcher.h"

#include <windows.h>

#include "common/errors.h"
#include "common/relative_path.h"
#include "common/remote_name.h"
#include "platform/file_system.h"
#include "platform/md5_file.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// Whether the installed file is already the listed one. A digest that cannot
// be taken means "install it".
bool IsAlreadyInstalled(const std::wstring& target, const std::wstring& expected_md5) {
  if (!FileExists(target)) return false;
  std::wstring actual_md5;
  return FileMD5Hex(target, actual_md5) == 0 && actual_md5 == expected_md5;
}

// Why an entry may not be installed below `install_folder`; nullopt when it
// may.
std::optional<RunFailure> EntryRefusal(const ListEntry& entry, const std::wstring& install_folder) {
  if (!entry.key_is_text || entry.relative_path.empty() ||
      !IsSafeRelativePath(entry.relative_path)) {
    return Failure(RunError::kUnsafePath, entry.relative_path);
  }
  const std::wstring target = install_folder + entry.relative_path;
  // Without the long-path prefix, Windows takes paths shorter than MAX_PATH.
  if (target.size() >= MAX_PATH) {
    return Failure(RunError::kTargetPath, target, {}, ERROR_FILENAME_EXCED_RANGE);
  }
  return std::nullopt;
}

}  // namespace

RunFailure FetchFailure(const FetchResult& result, const std::wstring& relative_path,
                        const std::wstring& local_path) {
  switch (result.error) {
    case FetchError::kTransfer:
      return Failure(RunError::kFetch, relative_path, result.detail);
    case FetchError::kLocalFile:
      return Failure(RunError::kLocalFile, local_path, {}, result.system_error);
    case FetchError::kDiskReserve:
      return Failure(RunError::kDiskReserve, relative_path);
    case FetchError::kTooLarge:
      return Failure(RunError::kTooLarge, relative_path);
    case FetchError::kTooSlow:
      return Failure(RunError::kTooSlow, relative_path);
    case FetchError::kCancelled:
    case FetchError::kNone:
      break;
  }
  return Failure(RunError::kUnexpected, relative_path);
}

EntryFetcher::EntryFetcher(HttpClient& http, std::vector<ListEntry> entries,
                           std::wstring install_folder, std::wstring work_folder,
                           FetchLimits limits)
    : http_(http),
      entries_(std::move(entries)),
      install_folder_(std::move(install_folder)),
      work_folder_(std::move(work_folder)),
      limits_(limits),
      checked_(entries_.size(), 0) {
  limits_.cancel = &cancel_;
  for (size_t i = 0; i < kCheckThreads; ++i) checkers_.emplace_back(&EntryFetcher::Check, this, i);
  thread_ = std::thread(&EntryFetcher::Run, this);
}

EntryFetcher::~EntryFetcher() {
  cancel_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  thread_.join();
  for (std::thread& checker : checkers_) checker.join();
}

void EntryFetcher::Check(size_t first) noexcept {
  for (size_t i = first; i < entries_.size() && !cancel_; i += kCheckThreads) {
    const ListEntry& entry = entries_[i];
    // A path that may not be installed is refused by the fetch side; it is
    // never opened here.
    const bool installed =
        !EntryRefusal(entry, install_folder_) &&
        IsAlreadyInstalled(install_folder_ + entry.relative_path, entry.expected_md5);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      checked_[i] = installed ? 1 : 2;
    }
    changed_.notify_all();
  }
}

bool EntryFetcher::WaitForCheck(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, index] { return stopped_ || checked_[index] != 0; });
  return checked_[index] == 1;
}

FetchedEntry EntryFetcher::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty(); });
  FetchedEntry entry = std::move(ready_.front());
  ready_.pop_front();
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
    } catch (const Error& e) {
      entry.failure = Failure(RunError::kUnexpected, entries_[i].relative_path,
                              ToWide(e.Message()));
    } catch (...) {
      entry.failure = Failure(RunError::kUnexpected, entries_[i].relative_path);
    }
    const bool failed = entry.failure.has_value();
    Push(std::move(entry));
    if (failed) return;
  }
}

FetchedEntry EntryFetcher::Prepare(size_t index) {
  const ListEntry& entry = entries_[index];
  FetchedEntry result;
  if ((result.failure = EntryRefusal(entry, install_folder_))) return result;
  // An installed file that already has the listed content is kept: an update
  // fetches only what changed, and a run repairs what is missing or damaged.
  if (WaitForCheck(index)) {
    result.already_installed = true;
    return result;
  }
  if (cancel_) {
    result.failure = Failure(RunError::kUnexpected, entry.relative_path);
    return result;
  }
  result.archive = work_folder_ + L"archive-" + std::to_wstring(index) + L".7z";
  const FetchResult fetched =
      Fetch(http_, EncodeRemoteName(FromWide(entry.relative_path)), result.archive, limits_);
  if (!fetched.ok()) result.failure = FetchFailure(fetched, entry.relative_path, result.archive);
  return result;
}

}  // namespace varnelo
