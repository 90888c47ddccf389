// The maker's progress on one line: "<what>: done/total <items>, bytes of
// bytes", rewritten in place on a terminal, otherwise one line at every
// tenth of the items. Safe to call from several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace varnelo::publish {

// "12.3 MiB"
std::string MiB(uint64_t bytes);

class ProgressLine {
 public:
  // `out` may be null: nothing is shown.
  ProgressLine(std::FILE* out, std::string what, std::string items, size_t total_items,
               uint64_t total_bytes);

  void AddBytes(uint64_t n);
  void ItemDone();
  // The last line, whatever was shown before.
  void Finish();

 private:
  void Show(bool force);

  std::FILE* out_;
  bool terminal_;
  std::string what_;
  std::string items_;
  size_t total_items_;
  uint64_t total_bytes_;
  std::atomic<size_t> done_{0};
  std::atomic<uint64_t> bytes_{0};
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
  size_t last_tenth_ = 0;
  size_t last_done_shown_ = static_cast<size_t>(-1);
};

}  // namespace varnelo::publish
