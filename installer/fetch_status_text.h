// The line of text below the progress bar: what the run's fetch side is
// doing, with the bytes, the rate and the time left. Platform-free.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "update/update_observer.h"

namespace varnelo {

// The rate of a transfer over its last few seconds, from samples of the
// bytes so far taken as reports come.
class TransferRate {
 public:
  static constexpr uint64_t kWindowMs = 5000;

  // `now_ms`: a steady clock; `bytes`: the run's bytes so far (a fall, when
  // a transfer starts over, restarts the measure).
  void Add(uint64_t now_ms, uint64_t bytes);
  // Bytes per second; nothing before a second of samples.
  std::optional<double> BytesPerSecond() const;
  void Reset() { samples_.clear(); }

 private:
  struct Sample {
    uint64_t ms;
    uint64_t bytes;
  };
  std::deque<Sample> samples_;
};

// "48.2 MB", "512.0 KB", "300 B" (units of 1024).
std::wstring ByteSizeText(uint64_t bytes);

// "正在下载 12/1001：bin\foo.dll　48.2 MB / 120.0 MB　6.1 MB/s　剩余约 12 秒"
// (the rate and the time left once a rate is known), "正在校验已安装的文件…",
// "正在重试（第 2 次，5 秒后）…".
std::wstring FetchStatusText(const FetchActivity& activity,
                             std::optional<double> bytes_per_second);

}  // namespace varnelo
