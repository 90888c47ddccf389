// Turns the fetch events of a run's resources into FetchActivity reports:
// the bytes of the whole run so far, the sizes announced, the waits before
// retries. Safe to use from the run's threads. Platform-free.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "transport/fetch.h"
#include "update/update_observer.h"

namespace varnelo {

class FetchActivityReporter {
 public:
  explicit FetchActivityReporter(UpdateObserver& observer) : observer_(observer) {}

  void SetEntryCount(int entry_count);
  // The fetch side waits for the installed files' check.
  void Checking(int entry);

  // The events of one resource's fetch; its bytes count for the run from its
  // first to its last report, beside those of the resources fetched at the
  // same time.
  class Resource final : public FetchEvents {
   public:
    Resource(FetchActivityReporter& reporter, int entry, std::wstring relative_path)
        : reporter_(reporter), entry_(entry), relative_path_(std::move(relative_path)) {}
    ~Resource() override;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    void OnFetchProgress(uint64_t bytes, std::optional<uint64_t> total) override;
    void OnRetryWaiting(unsigned retry, uint32_t delay_ms) override;

   private:
    FetchActivityReporter& reporter_;
    const int entry_;
    const std::wstring relative_path_;
    uint64_t bytes_ = 0;
    uint64_t total_ = 0;
  };

 private:
  void Report(FetchActivity activity);
  // A resource's bytes and announced size changed from `before` to `after`.
  void Account(uint64_t bytes_before, uint64_t known_before, uint64_t bytes_after,
               uint64_t known_after);

  UpdateObserver& observer_;
  std::mutex mutex_;
  int entry_count_ = 0;
  uint64_t finished_bytes_ = 0;  // of the resources whose fetch ended
  // Of the resources being fetched (several at once): their bytes so far,
  // and for each the larger of those and its announced size.
  uint64_t active_bytes_ = 0;
  uint64_t active_known_ = 0;
};

}  // namespace varnelo
