#include "archives/task_threads.h"

namespace varnelo {

TaskThreads::TaskThreads(size_t count, const ThreadStarter& start) {
  // Reserved first: a thread once started is never lost to a reallocation.
  threads_.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) threads_.push_back(start([this] { Loop(); }));
  } catch (...) {
    Close();
    throw;
  }
}

TaskThreads::~TaskThreads() { Close(); }

void TaskThreads::Close() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void TaskThreads::Loop() noexcept {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A packaged task keeps what its function throws for the future.
    task();
  }
}

}  // namespace varnelo
