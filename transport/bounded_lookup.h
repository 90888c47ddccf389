#pragma once

// A lookup that may block for long in a call that cannot be cut (WinHTTP
// running automatic detection or a configuration script), waited for until a
// deadline or a stop, whichever comes first. The lookup runs on a thread of
// its own that shares only a small state with the waiter, so the waiter can
// give up on it: an abandoned lookup finishes on its own later, touching that
// state and what it captured. So a lookup must capture copies (or shared
// ownership), never references to anything its caller may free.
// Platform-free.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace varnelo {

using LookupClock = std::chrono::steady_clock;

enum class LookupEnd {
  kAnswered,      // the lookup returned in time: its answer is there
  kPastDeadline,  // the deadline passed first (or before the start): abandoned, or never run
  kStopped,       // a stop came first (or before the start): abandoned, or never run
  kFailed,        // the lookup threw, or no thread could be started for it
};

template <typename T>
struct LookupOutcome {
  LookupEnd end = LookupEnd::kFailed;
  std::optional<T> answer;  // with kAnswered only
};

namespace bounded_lookup_detail {

// What the lookup's thread and the waiter share; the last of the two to let
// go of it frees it.
template <typename T>
struct SharedState {
  std::mutex mutex;
  std::condition_variable_any finished_changed;
  bool finished = false;
  std::optional<T> answer;  // set with `finished`; empty when the lookup threw
};

}  // namespace bounded_lookup_detail

// Runs `lookup` on a thread of its own and waits for its answer until
// `deadline` (none: until it answers) or until `stop` is requested. Nothing
// is run when `stop` is already requested or `deadline` already passed. No
// exception leaves this call or the lookup's thread: a lookup that throws,
// and a thread that cannot be started, end as kFailed.
template <typename T>
LookupOutcome<T> LookUpBounded(std::function<T()> lookup, std::stop_token stop,
                               std::optional<LookupClock::time_point> deadline = std::nullopt) noexcept {
  // The answer is handed over under the lock, where nothing may throw.
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>);
  using State = bounded_lookup_detail::SharedState<T>;
  if (stop.stop_requested()) return {LookupEnd::kStopped, std::nullopt};
  if (deadline && LookupClock::now() >= *deadline) return {LookupEnd::kPastDeadline, std::nullopt};
  try {
    const auto state = std::make_shared<State>();
    std::thread([state, lookup = std::move(lookup)]() noexcept {
      std::optional<T> answer;
      try {
        answer.emplace(lookup());
      } catch (...) {
        // Taken as no answer: kFailed.
      }
      try {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->answer = std::move(answer);
        state->finished = true;
        state->finished_changed.notify_all();
      } catch (...) {
        // The mutex could not be taken (it does not happen with a valid
        // mutex): the waiter ends at its deadline or its stop.
      }
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    const auto finished = [&state] { return state->finished; };
    const bool answered =
        deadline ? state->finished_changed.wait_until(lock, stop, *deadline, finished)
                 : state->finished_changed.wait(lock, stop, finished);
    if (answered) {
      if (!state->answer) return {LookupEnd::kFailed, std::nullopt};
      return {LookupEnd::kAnswered, std::move(state->answer)};
    }
    return {stop.stop_requested() ? LookupEnd::kStopped : LookupEnd::kPastDeadline, std::nullopt};
  } catch (...) {
    // No memory for the state, or no thread: as if the lookup had failed.
    return {LookupEnd::kFailed, std::nullopt};
  }
}

}  // namespace varnelo
