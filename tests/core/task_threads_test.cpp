#include "archives/task_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace varnelo {
namespace {

// Many tasks on two threads: each result comes back through its own future,
// a throw reaches only the task's future, and no more than two ever run at
// once, on no more than two threads.
TEST(TaskThreads, ResultsAndThrowsComeBackOnTheFixedThreads) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  std::vector<std::future<int>> results;
  {
    TaskThreads threads(2);
    for (int i = 0; i < 200; ++i) {
      results.push_back(threads.Run([&, i] {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        {
          std::lock_guard<std::mutex> lock(ids_mutex);
          ids.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --running;
        if (i == 7) throw std::runtime_error("seven");
        return i * i;
      }));
    }
    for (int i = 0; i < 200; ++i) {
      if (i == 7) {
        EXPECT_THROW(results[i].get(), std::runtime_error);
      } else {
        EXPECT_EQ(results[i].get(), i * i);
      }
    }
  }
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(ids.size(), 2u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

// Destroying the threads finishes the task under way and drops the queued
// ones, whose futures say so instead of waiting for ever; what a task
// captured is released either way.
TEST(TaskThreads, LeavingFinishesTheRunningTaskAndDropsTheQueued) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto held = std::make_shared<int>(0);
  std::future<std::string> first;
  std::future<std::string> queued;
  std::thread releaser;
  {
    TaskThreads threads(1);
    first = threads.Run([&started, released] {
      started.set_value();
      released.wait();
      return std::string("done");
    });
    queued = threads.Run([held] { return std::string("never"); });
    started.get_future().wait();
    // Let go only once the destructor below has begun.
    releaser = std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.set_value();
    });
  }
  releaser.join();
  EXPECT_EQ(first.get(), "done");
  try {
    queued.get();
    ADD_FAILURE() << "a dropped task ran";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  EXPECT_EQ(held.use_count(), 1);
}

// A thread that cannot be started: the constructor throws what the start
// threw, and the threads started before it have been stopped and joined
// (a joinable thread left behind would end the process).
TEST(TaskThreads, AThreadThatCannotStartStopsTheOthersAndIsThrown) {
  const struct {
    size_t count;
    size_t failing;  // the start that fails, from 0
  } cases[] = {{3, 0}, {3, 1}, {3, 2}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " threads, start " + std::to_string(c.failing));
    std::atomic<size_t> ended{0};
    size_t started = 0;
    const ThreadStarter start = [&](std::function<void()> body) {
      if (started == c.failing) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return StartSystemThread([&ended, body = std::move(body)] {
        body();
        ++ended;
      });
    };
    try {
      TaskThreads threads(c.count, start);
      ADD_FAILURE() << "no failure thrown";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_EQ(started, c.failing);
    EXPECT_EQ(ended.load(), c.failing);
  }
}

}  // namespace
}  // namespace varnelo
