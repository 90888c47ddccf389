/*
 * Turns the progress of single fetches into run-wide reports for the observer. Each Resource keeps
 * its own latest bytes and passes them to Report, which adds the bytes of resources already
 * destroyed; a Resource's destructor moves its bytes into that shared sum under the mutex.
 */
#include "update/fetch_activity.h"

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
  Report(std::move(activity), 0, 0);
}

void FetchActivityReporter::Report(FetchActivity activity, uint64_t resource_bytes,
                                   uint64_t resource_total) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    activity.entry_count = entry_count_;
    activity.run_bytes = finished_bytes_ + resource_bytes;
    // An unknown total arrives as 0, so the bytes so far take its place: with 100 finished and 30
    // come, both sums are 130.
    activity.run_known_total = finished_bytes_ + std::max(resource_bytes, resource_total);
  }
  // Called once the lock is released, so an observer that calls back into the reporter does not
  // deadlock on mutex_.
  observer_.OnFetchActivity(activity);
}

FetchActivityReporter::Resource::~Resource() {
  std::lock_guard<std::mutex> lock(reporter_.mutex_);
  reporter_.finished_bytes_ += bytes_;
}

void FetchActivityReporter::Resource::OnFetchProgress(uint64_t bytes,
                                                      std::optional<uint64_t> total) {
  bytes_ = bytes;
  total_ = total.value_or(0);
  FetchActivity activity;
  activity.entry = entry_;
  activity.relative_path = relative_path_;
  reporter_.Report(std::move(activity), bytes_, total_);
}

void FetchActivityReporter::Resource::OnRetryWaiting(unsigned retry, uint32_t delay_ms) {
  FetchActivity activity;
  activity.phase = FetchPhase::kWaitingToRetry;
  activity.entry = entry_;
  activity.relative_path = relative_path_;
  activity.retry = retry;
  activity.retry_delay_ms = delay_ms;
  reporter_.Report(std::move(activity), bytes_, total_);
}

}  // namespace varnelo
