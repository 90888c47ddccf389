// The rate of the run's transfers that the line below the progress bar
// shows (FetchStatusText, user_texts.h). Platform-free.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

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

}  // namespace varnelo
