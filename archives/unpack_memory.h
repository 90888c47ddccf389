// The memory that unpackings hold at once. An LZMA decoder holds a
// dictionary of up to the archive's dictionary size, and no more of it than
// the file it writes; two large files unpacking side by side would hold two.
// The run's unpackings share one budget: each takes its share before it
// extracts and gives it back after, waiting while the others hold too much.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace varnelo {

// The dictionary size in a 7z item's method text as the library gives it,
// e.g. "LZMA2:24" (2^24 bytes), "LZMA:3m", "LZMA2:1536k", "BCJ LZMA2:25";
// nullopt when the text names no LZMA method with a readable size.
std::optional<uint64_t> LzmaDictionaryBytes(std::string_view method);

// The memory an unpacking of an item of `item_bytes` holds for its
// dictionary: the dictionary, at most the item's size; the item's size when
// the dictionary is unknown.
uint64_t UnpackingMemory(std::optional<uint64_t> dictionary_bytes, uint64_t item_bytes);

class UnpackMemoryBudget {
 public:
  explicit UnpackMemoryBudget(uint64_t capacity) : capacity_(capacity) {}
  UnpackMemoryBudget(const UnpackMemoryBudget&) = delete;
  UnpackMemoryBudget& operator=(const UnpackMemoryBudget&) = delete;

  // Takes `bytes` (at most the whole capacity: an unpacking that needs more
  // runs alone) once the others leave room; returns what was taken, to give
  // back with Release.
  uint64_t Acquire(uint64_t bytes);
  void Release(uint64_t taken);

  uint64_t capacity() const { return capacity_; }

 private:
  const uint64_t capacity_;
  std::mutex mutex_;
  std::condition_variable released_;
  uint64_t in_use_ = 0;
};

// A share of the budget, given back when it goes.
class UnpackMemoryShare {
 public:
  UnpackMemoryShare(UnpackMemoryBudget* budget, uint64_t bytes)
      : budget_(budget), taken_(budget ? budget->Acquire(bytes) : 0) {}
  ~UnpackMemoryShare() {
    if (budget_) budget_->Release(taken_);
  }
  UnpackMemoryShare(const UnpackMemoryShare&) = delete;
  UnpackMemoryShare& operator=(const UnpackMemoryShare&) = delete;

 private:
  UnpackMemoryBudget* const budget_;
  const uint64_t taken_;
};

}  // namespace varnelo
