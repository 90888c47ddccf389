// Stands in for a call that blocks for long: waits `longest`, or less once
// `release` is requested. A test releases its slow calls when it ends, so
// that the ones it abandoned finish soon after.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace varnelo::test {

inline void BlockUnlessReleased(std::stop_token release, std::chrono::milliseconds longest) {
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock<std::mutex> lock(mutex);
  never_notified.wait_for(lock, release, longest, [] { return false; });
}

}  // namespace varnelo::test
