#include "update/fetching/entry_fetcher.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "format/remote_name.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "transport/body_store.h"
#include "update/fetching/pack_batch_fetch.h"
#include "update/installed_files.h"
#include "update/result_failures.h"

namespace varnelo {

EntryFetcher::EntryFetcher(RepositoryHosts& hosts, EntryFetcherSettings settings,
                           std::vector<ListEntry> entries, std::stop_token run_stop,
                           const FileStateLookup& record, FetchActivityReporter* activity,
                           const ThreadStarter& start_thread)
    : hosts_(hosts),
      settings_(std::move(settings)),
      connection_count_(FetchConnectionCount(settings_.ahead, settings_.packs != nullptr)),
      max_entries_ahead_(MaxEntriesAhead(settings_.ahead, connection_count_)),
      activity_(activity),
      entries_(std::move(entries)),
      limits_(settings_.limits),
      memory_(settings_.ahead.memory_bytes,
              [this] {
                // Under the lock, so that no wait misses the room given back.
                { std::lock_guard<std::mutex> lock(mutex_); }
                changed_.notify_all();
              }),
      slots_(entries_.size()),
      checked_(entries_.size(), InstalledState::kNotChecked),
      checks_(entries_.size()),
      record_(record),
      stop_with_run_(std::move(run_stop), [this] { Stop(); }) {
  limits_.stop = stop_.get_token();
  // Reserved first: a thread once started is never lost to a reallocation.
  checkers_.reserve(kCheckThreads);
  connections_.reserve(connection_count_);
  try {
    for (size_t i = 0; i < kCheckThreads; ++i) {
      checkers_.push_back(start_thread([this, i] { Check(i); }));
    }
    for (size_t i = 0; i < connection_count_; ++i) {
      connections_.push_back(start_thread([this] { FetchLoop(); }));
    }
  } catch (...) {
    // A joinable thread left to the members' destructors would end the
    // process: those that started stop before anything else is done.
    const std::exception_ptr error = std::current_exception();
    Stop();
    JoinThreads();
    RunFailure failure = Failure(RunError::kUnexpected, {}, {}, ERROR_NOT_ENOUGH_MEMORY);
    try {
      std::rethrow_exception(error);
    } catch (const std::system_error& e) {
      failure = ThreadStartFailure(e);
    } catch (...) {
      // Only memory can run out otherwise.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_for_ = std::move(failure);
  }
}

EntryFetcher::~EntryFetcher() {
  Stop();
  JoinThreads();
}

void EntryFetcher::JoinThreads() noexcept {
  for (std::thread& connection : connections_) {
    if (connection.joinable()) connection.join();
  }
  for (std::thread& checker : checkers_) {
    if (checker.joinable()) checker.join();
  }
}

void EntryFetcher::Stop() {
  stop_.request_stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void EntryFetcher::StopFor(const RunFailure& failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopped_for_ = failure;
  }
  stop_.request_stop();
  changed_.notify_all();
}

void EntryFetcher::Check(size_t first) noexcept {
  for (size_t i = first; i < entries_.size() && !stop_.stop_requested(); i += kCheckThreads) {
    const ListEntry& entry = entries_[i];
    const InstalledCheck check =
        CheckInstalledFile(settings_.install_folder + entry.relative_path, entry, record_,
                           &installed_stamps_, stop_.get_token());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      checked_[i] = check.installed ? InstalledState::kInstalled : InstalledState::kToFetch;
      checks_[i] = InstalledCheckResult{check.installed, check.md5, check.stamp};
      ++checks_done_;
    }
    changed_.notify_all();
  }
}

bool EntryFetcher::WaitForCheck(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(
      lock, [this, index] { return stopped_ || checked_[index] != InstalledState::kNotChecked; });
  return checked_[index] == InstalledState::kInstalled;
}

bool EntryFetcher::HasRoomLocked() const {
  return RoomForEntry(settings_.ahead, max_entries_ahead_, next_claim_ - next_take_, ahead_bytes_);
}

bool EntryFetcher::Claim(size_t& index, MemoryLoan& memory) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] {
    return stopped_ || next_claim_ >= entries_.size() || HasRoomLocked();
  });
  if (stopped_ || next_claim_ >= entries_.size()) return false;
  index = next_claim_++;
  slots_[index].claimed = true;
  // An archive may be held in memory as far as the memory left allows; what
  // it does not use is given back when it is complete.
  memory = memory_.LendUpTo(settings_.ahead.max_archive_in_memory);
  return true;
}

void EntryFetcher::OnArchiveBytes(size_t index, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  if (index >= next_take_) ahead_bytes_ = ahead_bytes_ - slot.bytes + bytes;
  slot.bytes = bytes;
}

void EntryFetcher::FetchLoop() noexcept {
  // Each connection has its own client per host, so its requests follow one
  // another on one kept-alive connection.
  std::optional<ResilientFetcher> fetcher;
  try {
    fetcher.emplace(hosts_, settings_.connect_timeout_ms, settings_.read_timeout_ms);
  } catch (...) {
    StopFor(Failure(RunError::kUnexpected, {}, {}, ERROR_NOT_ENOUGH_MEMORY));
    return;
  }
  if (settings_.packs != nullptr) {
    size_t batch = 0;
    while (ClaimBatch(batch)) {
      try {
        FetchBatch(*fetcher, batch);
      } catch (...) {
        // Only memory can run out here; the run ends.
        StopFor(Failure(RunError::kUnexpected, {}, {}, ERROR_NOT_ENOUGH_MEMORY));
        return;
      }
    }
    return;
  }
  size_t index = 0;
  MemoryLoan memory;
  while (Claim(index, memory)) {
    FetchedEntry entry;
    try {
      entry = Prepare(*fetcher, index, memory.bytes());
    } catch (...) {
      // Only memory can run out here; the run ends, said with the entry.
      entry = FetchedEntry{};
      entry.failure = Failure(RunError::kUnexpected, entries_[index].relative_path, {},
                              ERROR_NOT_ENOUGH_MEMORY);
    }
    Complete(index, std::move(entry), std::move(memory));
  }
}

void EntryFetcher::Complete(size_t index, FetchedEntry entry, MemoryLoan memory) {
  // The memory set aside for the archive: it keeps what it holds.
  const uint64_t held = entry.archive.in_memory ? entry.archive.bytes.size() : 0;
  entry.memory = std::move(memory);
  entry.memory.ShrinkTo(held);
  std::optional<RunFailure> failure = entry.failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[index];
    slot.after_stop = failure.has_value() && stopped_;
    slot.entry = std::move(entry);
  }
  changed_.notify_all();
  if (failure) StopFor(*failure);
}

FetchedEntry EntryFetcher::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t index = next_take_;
  FetchedEntry entry;
  if (index >= entries_.size()) {
    entry.failure = Failure(RunError::kUnexpected);
    return entry;
  }
  Slot& slot = slots_[index];
  // An entry never claimed will not be once the fetch side has stopped.
  changed_.wait(lock, [&] { return slot.entry || (stopped_ && !slot.claimed); });
  if (slot.entry && !slot.after_stop) {
    entry = std::move(*slot.entry);
  } else {
    entry.failure = stopped_for_ ? *stopped_for_
                                 : Failure(RunError::kCancelled, entries_[index].relative_path);
  }
  slot.entry.reset();
  ahead_bytes_ -= std::min(slot.bytes, ahead_bytes_);
  ++next_take_;
  lock.unlock();
  changed_.notify_all();
  return entry;
}

// Passes a fetch's events on to the run's report and counts its bytes
// against the bound of what is fetched ahead.
class EntryFetcher::Progress final : public FetchEvents {
 public:
  Progress(EntryFetcher& owner, size_t index, FetchEvents* report)
      : owner_(owner), index_(index), report_(report) {}
  void OnFetchProgress(uint64_t bytes, std::optional<uint64_t> total) override {
    owner_.OnArchiveBytes(index_, bytes);
    if (report_) report_->OnFetchProgress(bytes, total);
  }
  void OnRetryWaiting(unsigned retry, uint32_t delay_ms) override {
    if (report_) report_->OnRetryWaiting(retry, delay_ms);
  }

 private:
  EntryFetcher& owner_;
  const size_t index_;
  FetchEvents* const report_;
};

FetchedEntry EntryFetcher::Prepare(ResilientFetcher& fetcher, size_t index,
                                   uint64_t memory_limit) {
  const ListEntry& entry = entries_[index];
  FetchedEntry result;
  // An installed file that already has the listed content is kept: an update
  // fetches only what changed, and a run repairs what is missing or damaged.
  if (activity_) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (checked_[index] == InstalledState::kNotChecked) {
      lock.unlock();
      activity_->Checking(static_cast<int>(index));
    }
  }
  if (WaitForCheck(index)) {
    result.already_installed = true;
    std::lock_guard<std::mutex> lock(mutex_);
    result.installed_stamp = checks_[index].stamp;
    return result;
  }
  if (stop_.stop_requested()) {
    result.failure = Failure(RunError::kCancelled, entry.relative_path);
    return result;
  }
  result.archive.path = settings_.work_folder + L"archive-" + std::to_wstring(index) + L".7z";
  std::optional<FetchActivityReporter::Resource> report;
  if (activity_) report.emplace(*activity_, static_cast<int>(index), entry.relative_path);
  Progress progress(*this, index, report ? &*report : nullptr);
  const FetchResult fetched =
      fetcher.FetchResource(EncodeRemoteName(FromWide(entry.relative_path)), result.archive,
                            static_cast<size_t>(memory_limit), limits_, &progress);
  if (!fetched.ok()) {
    result.failure = FetchFailure(fetched, entry.relative_path, result.archive.path);
  }
  return result;
}

void EntryFetcher::PlanBatchesLocked() {
  planned_ = true;
  const PackSources& packs = *settings_.packs;
  PackFetchPlan plan = PlanPackFetch(checks_, packs.index, packs.listed_md5);
  patch_base_.assign(entries_.size(), std::nullopt);
  for (size_t i = 0; i < entries_.size(); ++i) {
    EntryChoice& choice = plan.choices[i];
    if (choice.source == EntrySource::kInstalled) {
      Slot& slot = slots_[i];
      FetchedEntry installed;
      installed.already_installed = true;
      installed.installed_stamp = checks_[i].stamp;
      slot.entry = std::move(installed);
      slot.claimed = true;
      continue;
    }
    patch_base_[i] = std::move(choice.patch);
  }
  batches_ = std::move(plan.batches);
  batch_of_entry_ = std::move(plan.batch_of_entry);
}

bool EntryFetcher::ClaimBatch(size_t& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || checks_done_ == entries_.size(); });
  if (stopped_) return false;
  if (!planned_) {
    PlanBatchesLocked();
    lock.unlock();
    changed_.notify_all();  // the installed entries are ready to take
    lock.lock();
  }
  // The batch that holds the run's next entry is always claimed, whatever is
  // ahead: the batches before it are claimed already.
  changed_.wait(lock, [this] {
    return stopped_ || next_batch_ >= batches_.size() ||
           BatchMayStart(settings_.ahead, batches_[next_batch_].first_entry, next_take_,
                         ahead_bytes_, batches_in_flight_);
  });
  if (stopped_ || next_batch_ >= batches_.size()) return false;
  batch = next_batch_++;
  ++batches_in_flight_;
  for (const BatchPiece& piece : batches_[batch].pieces) {
    for (size_t entry : piece.entries) {
      Slot& slot = slots_[entry];
      slot.claimed = true;
      slot.bytes = piece.item.size;
      ahead_bytes_ += piece.item.size;
    }
  }
  return true;
}

bool EntryFetcher::RunWaitsOnBatchLocked(size_t batch) const {
  return next_take_ < entries_.size() && batch_of_entry_[next_take_] == batch &&
         !slots_[next_take_].entry;
}

MemoryLoan EntryFetcher::LendForPiece(size_t batch, uint64_t size) {
  if (size > settings_.ahead.max_archive_in_memory) return MemoryLoan();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(kMemoryWaitMs), [&] {
    return stopped_ || memory_.Fits(size) || RunWaitsOnBatchLocked(batch);
  });
  return memory_.TryLend(size);
}

void EntryFetcher::FetchBatch(ResilientFetcher& fetcher, size_t batch_number) {
  const PackBatch& batch = batches_[batch_number];  // not changed once planned
  std::vector<BatchTarget> targets;
  for (const BatchPiece& piece : batch.pieces) {
    for (size_t entry : piece.entries) {
      BatchTarget target;
      target.entry = entry;
      target.archive.path = settings_.work_folder + L"archive-" + std::to_wstring(entry) + L".7z";
      targets.push_back(std::move(target));
    }
  }
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refused = ranges_refused_;
    if (refused) --batches_in_flight_;
  }
  if (!refused) {
    std::optional<FetchActivityReporter::Resource> report;
    if (activity_) {
      report.emplace(*activity_, static_cast<int>(batch.first_entry),
                     entries_[batch.first_entry].relative_path);
    }
    const PackSources& packs = *settings_.packs;
    // Items are handed to the run as they come.
    const auto hand_out = [&](BatchTarget& target) {
      FetchedEntry entry;
      entry.archive = std::move(target.archive);
      if (batch.from_patch_pack) entry.patch = patch_base_[target.entry];
      Complete(target.entry, std::move(entry), std::move(target.memory));
    };
    const auto lend = [&](uint64_t size) { return LendForPiece(batch_number, size); };
    const BatchOutcome outcome =
        FetchPackBatch(fetcher, batch.from_patch_pack ? packs.patch_pack : packs.archive_pack,
                       batch, targets, limits_, report ? &*report : nullptr, hand_out, lend);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ranges_refused_ = ranges_refused_ || outcome.ranges_refused;
      --batches_in_flight_;
    }
    changed_.notify_all();
    if (outcome.failure) {
      for (BatchTarget& target : targets) {
        if (target.fetched) continue;
        DiscardFetchedResource(target.archive);
        FetchedEntry failed;
        failed.failure =
            FetchFailure(*outcome.failure, entries_[target.entry].relative_path, target.archive.path);
        Complete(target.entry, std::move(failed), std::move(target.memory));
      }
      return;
    }
  }
  // In list order, so that the run's next entry is handed out first.
  std::sort(targets.begin(), targets.end(),
            [](const BatchTarget& a, const BatchTarget& b) { return a.entry < b.entry; });
  for (BatchTarget& target : targets) {
    if (target.fetched) continue;
    // What the pack did not give, the entry's own archive does.
    FetchedEntry entry;
    try {
      entry = Prepare(fetcher, target.entry, target.memory.bytes());
    } catch (...) {
      entry = FetchedEntry{};
      entry.failure = Failure(RunError::kUnexpected, entries_[target.entry].relative_path, {},
                              ERROR_NOT_ENOUGH_MEMORY);
    }
    Complete(target.entry, std::move(entry), std::move(target.memory));
  }
}

}  // namespace varnelo
