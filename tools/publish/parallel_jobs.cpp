/*
 * Hands out job numbers through one shared counter to a few threads, the calling one included, and
 * gathers failures under a mutex.
 */
#include "tools/publish/parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace varnelo::publish {

std::vector<std::string> RunJobs(size_t count, unsigned threads,
                                 const std::function<void(size_t)>& job,
                                 const std::function<std::string(size_t)>& name) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  // The bound of 1 covers a processor count reported as 0, and also a `count` of 0; 8 threads for
  // 3 jobs become 3.
  threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::max<size_t>(count, 1)));
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> failures;
  const auto worker = [&] {
    while (!stop) {
      const size_t i = next++;
      if (i >= count) return;
      try {
        job(i);
      } catch (const std::exception& error) {
        std::lock_guard lock(mutex);
        failures.push_back(name(i) + ": " + error.what());
        // Jobs already running still finish, so several failures can come back.
        stop = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& thread : pool) thread.join();
  return failures;
}

}  // namespace varnelo::publish
