/*
 * Lends shares of a fixed number of bytes and takes them back through the loans themselves. A loan
 * returns bytes by ShrinkTo, which calls GiveBack, which wakes the callers waiting in Lend. The
 * mutex guards in_use_, which never exceeds the capacity, so capacity_ - in_use_ cannot wrap.
 */
#include "common/memory_budget.h"

#include <algorithm>
#include <utility>

namespace varnelo {

MemoryLoan::MemoryLoan(MemoryLoan&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryLoan& MemoryLoan::operator=(MemoryLoan&& other) noexcept {
  if (this != &other) {
    // The old loan goes back first; overwriting it would leave its bytes counted as in use.
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryLoan::ShrinkTo(uint64_t bytes) {
  if (bytes >= bytes_ || budget_ == nullptr) return;
  const uint64_t returned = bytes_ - bytes;
  bytes_ = bytes;
  budget_->GiveBack(returned);
}

bool MemoryBudget::Fits(uint64_t bytes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes <= capacity_ - in_use_;
}

MemoryLoan MemoryBudget::Lend(uint64_t bytes) {
  // Without this cap a request above the capacity would wait forever.
  const uint64_t taken = std::min(bytes, capacity_);
  std::unique_lock<std::mutex> lock(mutex_);
  given_back_.wait(lock, [&] { return taken <= capacity_ - in_use_; });
  in_use_ += taken;
  return MemoryLoan(this, taken);
}

MemoryLoan MemoryBudget::TryLend(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes > capacity_ - in_use_) return MemoryLoan();
  in_use_ += bytes;
  return MemoryLoan(this, bytes);
}

MemoryLoan MemoryBudget::LendUpTo(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t taken = std::min(bytes, capacity_ - in_use_);
  in_use_ += taken;
  return MemoryLoan(this, taken);
}

void MemoryBudget::GiveBack(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_use_ -= std::min(bytes, in_use_);
  }
  // Waiters want different amounts, so all are woken and each checks its own.
  given_back_.notify_all();
  if (on_given_back_) on_given_back_();
}

}  // namespace varnelo
