// How the run's helper threads are started: through a function, so that a
// test can make a start fail as the system does when it has no room for
// another thread. Platform-free.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace varnelo {

// Starts a thread that runs `body`. Throws std::system_error, as
// std::thread's constructor does, when no thread can be started.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// The system's threads.
inline std::thread StartSystemThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace varnelo
