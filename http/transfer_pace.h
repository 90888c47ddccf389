// The slow-transfer floor: over each window of `window_ms`, a transfer must
// bring at least `bytes_per_second` on average, so that a server that sends a
// byte now and then (each within the read time-out) cannot hold a run.
// Platform-free; the caller passes the time, so tests need no clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace varnelo {

struct PaceFloor {
  unsigned window_ms = 60000;
  uint64_t bytes_per_second = 1024;
};

class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;

  TransferPace(PaceFloor floor, Clock::time_point start)
      : floor_(floor), window_start_(start) {}

  // `bytes`: every byte counted since the start. False once a whole window
  // has passed with fewer bytes than the floor asks for; a window that has
  // not ended yet is never judged.
  [[nodiscard]] bool Keeps(uint64_t bytes, Clock::time_point now) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_).count();
    if (elapsed < static_cast<long long>(floor_.window_ms)) return true;
    const uint64_t floor = floor_.bytes_per_second * static_cast<uint64_t>(elapsed) / 1000;
    if (bytes - window_bytes_ < floor) return false;
    window_start_ = now;
    window_bytes_ = bytes;
    return true;
  }

 private:
  PaceFloor floor_;
  Clock::time_point window_start_;
  uint64_t window_bytes_ = 0;
};

}  // namespace varnelo
