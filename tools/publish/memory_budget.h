// What the patch makers running at once may hold together: each waits for
// its share before it reads its files, so that --patch-memory bounds the
// whole process's makers, not each one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varnelo::publish {

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t bytes) : total_(bytes) {}
  uint64_t total() const { return total_; }

  // Holds `bytes` (at most total()) while it lives, after waiting until
  // they are free.
  class Share {
   public:
    Share(MemoryBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {
      std::unique_lock lock(budget_.mutex_);
      budget_.freed_.wait(lock, [&] { return budget_.used_ + bytes_ <= budget_.total_; });
      budget_.used_ += bytes_;
    }
    ~Share() {
      {
        std::lock_guard lock(budget_.mutex_);
        budget_.used_ -= bytes_;
      }
      budget_.freed_.notify_all();
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    MemoryBudget& budget_;
    uint64_t bytes_;
  };

 private:
  const uint64_t total_;
  uint64_t used_ = 0;
  std::mutex mutex_;
  std::condition_variable freed_;
};

}  // namespace varnelo::publish
