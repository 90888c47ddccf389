// Stands in for a call that blocks for long: waits `longest`, or less once
// `release` is requested. A test releases its slow calls when it ends, so
// that the ones it abandoned finish soon after. The release is looked at
// every few milliseconds, not signalled, for the reason bounded_lookup.h
// gives.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

namespace varnelo::test {

inline void BlockUnlessReleased(std::stop_token release, std::chrono::milliseconds longest) {
  const auto end = std::chrono::steady_clock::now() + longest;
  while (!release.stop_requested() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace varnelo::test
