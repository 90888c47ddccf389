/*
 * Turns per-resource progress into totals for the whole run. Each Resource remembers what it last
 * reported and passes Account only the change, so several fetches can share two sums; its
 * destructor moves its bytes to the finished ones. Every report leaves through Report, which
 * stamps it with those totals.
 */
#include "update/fetching/fetch_activity.h"

#include <algorithm>

namespace varnelo {

void FetchActivityReporter::SetEntryCount(int entry_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  entry_count_ = entry_count;
}

void FetchActivityReporter::Checking(int entry) {
  FetchActivity activity;
  activity.phase = FetchPhase::kChecking;
  activity.entry = entry;
  Report(std::move(activity));
}

void FetchActivityReporter::Report(FetchActivity activity) {
  {
    // The totals are read together under the lock, but the observer is called after its release,
    // so a slow observer does not block other threads' accounting.
    std::lock_guard<std::mutex> lock(mutex_);
    activity.entry_count = entry_count_;
    activity.run_bytes = finished_bytes_ + active_bytes_;
    activity.run_known_total = finished_bytes_ + active_known_;
  }
  observer_.OnFetchActivity(activity);
}

void FetchActivityReporter::Account(uint64_t bytes_before, uint64_t known_before,
                                    uint64_t bytes_after, uint64_t known_after) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_bytes_ = active_bytes_ - bytes_before + bytes_after;
  active_known_ = active_known_ - known_before + known_after;
}

FetchActivityReporter::Resource::~Resource() {
  // Account takes the mutex itself and std::mutex is not recursive, so the guard below must come
  // after it.
  reporter_.Account(bytes_, std::max(bytes_, total_), 0, 0);
  std::lock_guard<std::mutex> lock(reporter_.mutex_);
  reporter_.finished_bytes_ += bytes_;
}

void FetchActivityReporter::Resource::OnFetchProgress(uint64_t bytes,
                                                      std::optional<uint64_t> total) {
  const uint64_t new_total = total.value_or(0);
  // With 300 bytes come and no size announced, the known share is 300; with 1000 announced it is
  // 1000.
  reporter_.Account(bytes_, std::max(bytes_, total_), bytes, std::max(bytes, new_total));
  bytes_ = bytes;
  total_ = new_total;
  FetchActivity activity;
  activity.entry = entry_;
  activity.relative_path = relative_path_;
  reporter_.Report(std::move(activity));
}

void FetchActivityReporter::Resource::OnRetryWaiting(unsigned retry, uint32_t delay_ms) {
  FetchActivity activity;
  activity.phase = FetchPhase::kWaitingToRetry;
  activity.entry = entry_;
  activity.relative_path = relative_path_;
  activity.retry = retry;
  activity.retry_delay_ms = delay_ms;
  reporter_.Report(std::move(activity));
}

}  // namespace varnelo
