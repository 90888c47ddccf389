/*
 * Passes fetched entries from several threads to the run in list order. Claim or ClaimBatch hands
 * out work while the bounds on running ahead leave room, Complete fills an entry's slot, and Next
 * empties the slots in order, which makes room for further claims. One mutex guards the slots and
 * counters. One condition variable serves the waits for checks, room, entries and memory, so
 * wake-ups go to all waiters and each tests its own condition again.
 */
#include "update/fetching/entry_handoff.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace varnelo {

EntryHandoff::EntryHandoff(const std::vector<ListEntry>& entries, const FetchAhead& ahead,
                           size_t max_entries_ahead, const PackSources* packs)
    : entries_(entries),
      ahead_(ahead),
      max_entries_ahead_(max_entries_ahead),
      packs_(packs),
      memory_(ahead.memory_bytes,
              [this] {
                // Under the lock, so that no wait misses the room given back.
                { std::lock_guard<std::mutex> lock(mutex_); }
                changed_.notify_all();
              }),
      slots_(entries.size()),
      checked_(entries.size(), InstalledState::kNotChecked),
      checks_(entries.size()) {}

void EntryHandoff::Stop() {
  stop_.request_stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void EntryHandoff::StopFor(const RunFailure& failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    // The failure is recorded before the stop is requested, so fetches cut short by that request
    // find stopped_ set and cannot take its place.
    stopped_ = true;
    stopped_for_ = failure;
  }
  stop_.request_stop();
  changed_.notify_all();
}

// Overwrites whatever is recorded, unlike StopFor: after a failed start Stop has already set
// stopped_, and StopFor would return without keeping the failure.
void EntryHandoff::EndWith(RunFailure failure) {
  stop_.request_stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    stopped_for_ = std::move(failure);
  }
  changed_.notify_all();
}

void EntryHandoff::RecordCheck(size_t index, InstalledCheckResult check) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    checked_[index] = check.installed ? InstalledState::kInstalled : InstalledState::kToFetch;
    checks_[index] = std::move(check);
    // Counts calls, not distinct entries, so each index must be recorded once: ClaimBatch compares
    // this count with the number of entries.
    ++checks_done_;
  }
  changed_.notify_all();
}

bool EntryHandoff::IsChecked(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return checked_[index] != InstalledState::kNotChecked;
}

// False means either that the archive has to be fetched or that a stop came before the check, so
// Prepare tests for a stop next.
bool EntryHandoff::WaitForCheck(size_t index, std::optional<FileStamp>& stamp) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(
      lock, [this, index] { return stopped_ || checked_[index] != InstalledState::kNotChecked; });
  if (checked_[index] != InstalledState::kInstalled) return false;
  stamp = checks_[index].stamp;
  return true;
}

// With next_claim_ at 7 and next_take_ at 4, three entries are claimed and not taken. Until a
// stop, Next waits for a claimed entry to complete, so the difference does not go below zero.
bool EntryHandoff::HasRoomLocked() const {
  return RoomForEntry(ahead_, max_entries_ahead_, next_claim_ - next_take_, ahead_bytes_);
}

bool EntryHandoff::Claim(size_t& index, MemoryLoan& memory) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] {
    return stopped_ || next_claim_ >= entries_.size() || HasRoomLocked();
  });
  if (stopped_ || next_claim_ >= entries_.size()) return false;
  index = next_claim_++;
  slots_[index].claimed = true;
  // An archive may be held in memory as far as the memory left allows; what
  // it does not use is given back when it is complete.
  memory = memory_.LendUpTo(ahead_.max_archive_in_memory);
  return true;
}

void EntryHandoff::OnArchiveBytes(size_t index, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  // `bytes` is a running total, so it replaces the slot's earlier count: with 100 ahead, a slot
  // going from 30 to 50 makes 120. An entry already taken has left the sum and must not change it.
  if (index >= next_take_) ahead_bytes_ = ahead_bytes_ - slot.bytes + bytes;
  slot.bytes = bytes;
}

void EntryHandoff::Complete(size_t index, FetchedEntry entry, MemoryLoan memory) {
  // The memory set aside for the archive: it keeps what it holds.
  const uint64_t held = entry.archive.in_memory ? entry.archive.bytes.size() : 0;
  entry.memory = std::move(memory);
  // Done before the lock is taken: giving memory back runs the callback set in the constructor,
  // which locks the same mutex.
  entry.memory.ShrinkTo(held);
  std::optional<RunFailure> failure = entry.failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[index];
    // The failure that causes the stop is stored while stopped_ is still false, since StopFor runs
    // last, and so keeps its own details. Later ones are marked, and Next gives stopped_for_ or a
    // cancellation instead.
    slot.after_stop = failure.has_value() && stopped_;
    slot.entry = std::move(entry);
  }
  changed_.notify_all();
  if (failure) StopFor(*failure);
}

FetchedEntry EntryHandoff::Next() {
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
  // The count is unsigned; the minimum keeps it from wrapping below zero.
  ahead_bytes_ -= std::min(slot.bytes, ahead_bytes_);
  ++next_take_;
  lock.unlock();
  changed_.notify_all();
  return entry;
}

// Needs every check recorded, because the plan is made from all of checks_. Installed entries get
// their slots filled here, as no batch will complete them.
void EntryHandoff::PlanBatchesLocked() {
  planned_ = true;
  PackFetchPlan plan = PlanPackFetch(checks_, packs_->index, packs_->listed_md5);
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

bool EntryHandoff::ClaimBatch(size_t& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || checks_done_ == entries_.size(); });
  if (stopped_) return false;
  // The first connection to get here plans for all of them; the others find planned_ set.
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
           BatchMayStart(ahead_, batches_[next_batch_].first_entry, next_take_, ahead_bytes_,
                         batches_in_flight_);
  });
  if (stopped_ || next_batch_ >= batches_.size()) return false;
  batch = next_batch_++;
  ++batches_in_flight_;
  for (const BatchPiece& piece : batches_[batch].pieces) {
    for (size_t entry : piece.entries) {
      Slot& slot = slots_[entry];
      slot.claimed = true;
      // The size is counted up front for each entry that shares the piece: a 10-byte piece for two
      // entries adds 20. If an entry falls back to its own archive, OnArchiveBytes replaces its
      // share with the bytes received.
      slot.bytes = piece.item.size;
      ahead_bytes_ += piece.item.size;
    }
  }
  return true;
}

bool EntryHandoff::BatchGoesByRanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ranges_refused_) return true;
  // A batch leaves the in-flight count either here or in EndBatch, which FetchBatch calls only
  // when this returned true.
  --batches_in_flight_;
  return false;
}

void EntryHandoff::EndBatch(bool ranges_refused) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ranges_refused_ = ranges_refused_ || ranges_refused;
    --batches_in_flight_;
  }
  changed_.notify_all();
}

// If the run waits for entry 5 and that belongs to batch 2, this holds for batch 2 alone, until
// the entry's slot is filled.
bool EntryHandoff::RunWaitsOnBatchLocked(size_t batch) const {
  return next_take_ < entries_.size() && batch_of_entry_[next_take_] == batch &&
         !slots_[next_take_].entry;
}

MemoryLoan EntryHandoff::LendForPiece(size_t batch, uint64_t size) {
  if (size > ahead_.max_archive_in_memory) return MemoryLoan();
  std::unique_lock<std::mutex> lock(mutex_);
  // Room comes back as the run takes entries. If the run itself waits on this batch, waiting here
  // would hold up both, so the wait ends and TryLend decides with the memory there is.
  changed_.wait_for(lock, std::chrono::milliseconds(kMemoryWaitMs), [&] {
    return stopped_ || memory_.Fits(size) || RunWaitsOnBatchLocked(batch);
  });
  return memory_.TryLend(size);
}

}  // namespace varnelo
