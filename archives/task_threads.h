#pragma once

// A fixed set of threads that run queued tasks, oldest first. A run's
// unpackings go through it instead of starting a thread per archive: under
// Wine a thread's start and end cost about 4 ms, and a product may have
// thousands of archives.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "archives/thread_start.h"

namespace varnelo {

class TaskThreads {
 public:
  // Starts `count` threads through `start`. When one cannot be started,
  // those that were are stopped and joined, and what `start` threw (a
  // std::system_error, as from std::thread) is thrown on: the owner gets the
  // failure, never a joinable thread left to a destructor (which would end
  // the process).
  explicit TaskThreads(size_t count, const ThreadStarter& start = StartSystemThread);
  // Tasks still queued are dropped (their futures report a broken promise);
  // those running finish. Then every thread is joined.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Queues `task`; its result, or what it threw, comes through the future.
  // Unlike std::async's, the future does not wait when it is destroyed: the
  // owner outlives what its tasks use by destroying this object first.
  template <class Task>
  [[nodiscard]] std::future<std::invoke_result_t<Task&>> Run(Task task) {
    std::packaged_task<std::invoke_result_t<Task&>()> packaged(std::move(task));
    auto result = packaged.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back([packaged = std::move(packaged)]() mutable { packaged(); });
    }
    wake_.notify_one();
    return result;
  }

 private:
  void Loop() noexcept;
  // Drops the queued tasks, lets the running ones finish and joins every
  // thread.
  void Close() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace varnelo
