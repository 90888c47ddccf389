#include "update/fetching/entry_fetch_threads.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "update/fetch_run_failure.h"

namespace varnelo {

EntryFetchThreads::EntryFetchThreads(EntryFetchSource& source, EntryFetchThreadsSettings settings,
                                     std::vector<ListEntry> entries, std::stop_token run_stop,
                                     FetchActivityReporter* activity)
    : source_(source),
      settings_(std::move(settings)),
      connection_count_(FetchConnectionCount(settings_.ahead, settings_.packs != nullptr)),
      activity_(activity),
      entries_(std::move(entries)),
      handoff_(entries_, settings_.ahead, MaxEntriesAhead(settings_.ahead, connection_count_),
               settings_.packs),
      limits_(settings_.limits),
      stop_with_run_(std::move(run_stop), [this] { handoff_.Stop(); }) {
  limits_.stop = handoff_.stop_token();
}

EntryFetchThreads::~EntryFetchThreads() {
  handoff_.Stop();
  JoinThreads();
}

void EntryFetchThreads::Start(const ThreadStarter& start_thread) {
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
    handoff_.Stop();
    JoinThreads();
    throw;
  }
}

void EntryFetchThreads::JoinThreads() noexcept {
  for (std::thread& connection : connections_) {
    if (connection.joinable()) connection.join();
  }
  for (std::thread& checker : checkers_) {
    if (checker.joinable()) checker.join();
  }
}

std::wstring EntryFetchThreads::ArchivePath(size_t index) const {
  return settings_.work_folder + L"archive-" + std::to_wstring(index) + L".7z";
}

void EntryFetchThreads::Check(size_t first) noexcept {
  // Whether the entries' installed files already have their digests, taken
  // ahead of the fetch by kCheckThreads threads (an update reads every
  // installed file that changed since the record; those reads overlap each
  // other and the fetch).
  for (size_t i = first; i < entries_.size() && !handoff_.stop_requested(); i += kCheckThreads) {
    InstalledCheckResult check;
    try {
      check = source_.CheckInstalled(i, entries_[i], handoff_.stop_token());
    } catch (...) {
      // Only memory can run out here; the run ends.
      handoff_.StopFor(Failure(RunError::kUnexpected, {}, {}, kNotEnoughMemoryError));
      return;
    }
    handoff_.RecordCheck(i, std::move(check));
  }
}

void EntryFetchThreads::FetchLoop() noexcept {
  // Each connection has its own client per host, so its requests follow one
  // another on one kept-alive connection.
  std::unique_ptr<EntryConnection> connection;
  try {
    connection = source_.Connect();
  } catch (...) {
    handoff_.StopFor(Failure(RunError::kUnexpected, {}, {}, kNotEnoughMemoryError));
    return;
  }
  if (settings_.packs != nullptr) {
    size_t batch = 0;
    while (handoff_.ClaimBatch(batch)) {
      try {
        FetchBatch(*connection, batch);
      } catch (...) {
        // Only memory can run out here; the run ends.
        handoff_.StopFor(Failure(RunError::kUnexpected, {}, {}, kNotEnoughMemoryError));
        return;
      }
    }
    return;
  }
  size_t index = 0;
  MemoryLoan memory;
  while (handoff_.Claim(index, memory)) {
    FetchedEntry entry;
    try {
      entry = Prepare(*connection, index, memory.bytes());
    } catch (...) {
      // Only memory can run out here; the run ends, said with the entry.
      entry = FetchedEntry{};
      entry.failure =
          Failure(RunError::kUnexpected, entries_[index].relative_path, {}, kNotEnoughMemoryError);
    }
    handoff_.Complete(index, std::move(entry), std::move(memory));
  }
}

// Passes a fetch's events on to the run's report and counts its bytes
// against the bound of what is fetched ahead.
class EntryFetchThreads::Progress final : public FetchEvents {
 public:
  Progress(EntryHandoff& handoff, size_t index, FetchEvents* report)
      : handoff_(handoff), index_(index), report_(report) {}
  void OnFetchProgress(uint64_t bytes, std::optional<uint64_t> total) override {
    handoff_.OnArchiveBytes(index_, bytes);
    if (report_) report_->OnFetchProgress(bytes, total);
  }
  void OnRetryWaiting(unsigned retry, uint32_t delay_ms) override {
    if (report_) report_->OnRetryWaiting(retry, delay_ms);
  }

 private:
  EntryHandoff& handoff_;
  const size_t index_;
  FetchEvents* const report_;
};

FetchedEntry EntryFetchThreads::Prepare(EntryConnection& connection, size_t index,
                                        uint64_t memory_limit) {
  const ListEntry& entry = entries_[index];
  FetchedEntry result;
  // An installed file that already has the listed content is kept: an update
  // fetches only what changed, and a run repairs what is missing or damaged.
  if (activity_ && !handoff_.IsChecked(index)) activity_->Checking(static_cast<int>(index));
  if (handoff_.WaitForCheck(index, result.installed_stamp)) {
    result.already_installed = true;
    return result;
  }
  if (handoff_.stop_requested()) {
    result.failure = Failure(RunError::kCancelled, entry.relative_path);
    return result;
  }
  result.archive.path = ArchivePath(index);
  std::optional<FetchActivityReporter::Resource> report;
  if (activity_) report.emplace(*activity_, static_cast<int>(index), entry.relative_path);
  Progress progress(handoff_, index, report ? &*report : nullptr);
  const FetchResult fetched =
      connection.FetchArchive(index, entry, result.archive, memory_limit, limits_, &progress);
  if (!fetched.ok()) {
    result.failure = FetchFailure(fetched, entry.relative_path, result.archive.path);
  }
  return result;
}

void EntryFetchThreads::FetchBatch(EntryConnection& connection, size_t batch_number) {
  const PackBatch& batch = handoff_.batch(batch_number);  // not changed once planned
  std::vector<BatchTarget> targets;
  for (const BatchPiece& piece : batch.pieces) {
    for (size_t entry : piece.entries) {
      BatchTarget target;
      target.entry = entry;
      target.archive.path = ArchivePath(entry);
      targets.push_back(std::move(target));
    }
  }
  if (handoff_.BatchGoesByRanges()) {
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
      if (batch.from_patch_pack) entry.patch = handoff_.patch_base(target.entry);
      handoff_.Complete(target.entry, std::move(entry), std::move(target.memory));
    };
    const auto lend = [&](uint64_t size) { return handoff_.LendForPiece(batch_number, size); };
    const BatchOutcome outcome =
        connection.FetchBatch(batch.from_patch_pack ? packs.patch_pack : packs.archive_pack,
                              batch, targets, limits_, report ? &*report : nullptr, hand_out,
                              lend);
    handoff_.EndBatch(outcome.ranges_refused);
    if (outcome.failure) {
      // What the batch failed for, its entries' own archives would share
      // (the connection kept nothing of them).
      for (BatchTarget& target : targets) {
        if (target.fetched) continue;
        FetchedEntry failed;
        failed.failure = FetchFailure(*outcome.failure, entries_[target.entry].relative_path,
                                      target.archive.path);
        handoff_.Complete(target.entry, std::move(failed), std::move(target.memory));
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
      entry = Prepare(connection, target.entry, target.memory.bytes());
    } catch (...) {
      entry = FetchedEntry{};
      entry.failure = Failure(RunError::kUnexpected, entries_[target.entry].relative_path, {},
                              kNotEnoughMemoryError);
    }
    handoff_.Complete(target.entry, std::move(entry), std::move(target.memory));
  }
}

}  // namespace varnelo
