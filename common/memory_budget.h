// Memory that several holders running at once share: each borrows its share
// from one budget and the loan gives it back when it goes, so that the sum
// held stays within the budget whatever path a holder leaves by. The run's
// unpackings share one (archives/unpack_memory.h), the fetch side lends one
// to the archives it holds in memory, and the publisher's patch makers share
// one. Platform-free.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace varnelo {

class MemoryBudget;

// Bytes lent by a budget, given back when the loan goes or shrinks. Move-only;
// an empty loan (bytes() 0) gives nothing back. The budget must outlive it.
class [[nodiscard]] MemoryLoan {
 public:
  MemoryLoan() = default;
  MemoryLoan(MemoryLoan&& other) noexcept;
  MemoryLoan& operator=(MemoryLoan&& other) noexcept;
  MemoryLoan(const MemoryLoan&) = delete;
  MemoryLoan& operator=(const MemoryLoan&) = delete;
  ~MemoryLoan() { Release(); }

  uint64_t bytes() const { return bytes_; }
  // Keeps `bytes` of the loan and gives back the rest (nothing when it
  // holds no more than that).
  void ShrinkTo(uint64_t bytes);
  void Release() { ShrinkTo(0); }

 private:
  friend class MemoryBudget;
  MemoryLoan(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}

  MemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  // `on_given_back`, when set, is called after each give-back, with no lock
  // of the budget's held: for a holder that waits on a condition of its own
  // that a give-back may change. It must not destroy or shrink a loan.
  explicit MemoryBudget(uint64_t capacity, std::function<void()> on_given_back = {})
      : capacity_(capacity), on_given_back_(std::move(on_given_back)) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  uint64_t capacity() const { return capacity_; }
  // Whether `bytes` more would stay within the capacity now.
  [[nodiscard]] bool Fits(uint64_t bytes) const;

  // Lends `bytes` once the other loans leave room for them, waiting as long
  // as that takes. A holder that needs more than the capacity gets the
  // whole capacity: it runs alone rather than never.
  MemoryLoan Lend(uint64_t bytes);
  // Lends `bytes` at once when they fit; an empty loan otherwise.
  MemoryLoan TryLend(uint64_t bytes);
  // Lends at once as much of `bytes` as is free (0 when nothing is).
  MemoryLoan LendUpTo(uint64_t bytes);

 private:
  friend class MemoryLoan;
  void GiveBack(uint64_t bytes);

  const uint64_t capacity_;
  const std::function<void()> on_given_back_;
  mutable std::mutex mutex_;
  std::condition_variable given_back_;
  uint64_t in_use_ = 0;
};

}  // namespace varnelo
