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

// How often a wait looks at its stop, so how soon it sees one. The stop is
// looked at, not signalled: with MinGW's libstdc++ (GCC 12) the destructor of
// a std::stop_callback whose callback another thread is running can wait
// for ever (seen under Wine), and condition_variable_any's waits with a
// stop_token are built on one.
inline constexpr std::chrono::milliseconds kStopPollInterval{50};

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
  std::condition_variable changed;
  bool finished = false;
  std::optional<T> answer;  // set with `finished`; empty when the lookup threw
  bool detached = false;    // the lookup's thread is detached: it may end
};

}  // namespace bounded_lookup_detail

// Runs `lookup` on a thread of its own and waits for its answer until
// `deadline` (none: until it answers) or until `stop` is requested (seen
// within kStopPollInterval). Nothing is run when `stop` is already requested
// or `deadline` already passed. No exception leaves this call or the
// lookup's thread: a lookup that throws, and a thread that cannot be
// started, end as kFailed.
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
    std::thread thread([state, lookup = std::move(lookup)]() noexcept {
      std::optional<T> answer;
      try {
        answer.emplace(lookup());
      } catch (...) {
        // Taken as no answer: kFailed.
      }
      try {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->answer = std::move(answer);
        state->finished = true;
        state->changed.notify_all();
        // MinGW's threads (winpthreads) put the record of a thread detached
        // while it ends back in their pool while the ending thread still
        // writes to it, so that a new thread may share it (seen under Wine:
        // a joinable thread that never ran its function and could not be
        // joined). A thread that ends only once it is detached ends as any
        // detached thread does.
        state->changed.wait(lock, [&state] { return state->detached; });
      } catch (...) {
        // The mutex could not be taken (it does not happen with a valid
        // mutex): the waiter ends at its deadline or its stop.
      }
    });
    // Fails only for a thread that is not joinable: this one is.
    thread.detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    state->detached = true;
    state->changed.notify_all();
    while (!state->finished) {
      if (stop.stop_requested()) return {LookupEnd::kStopped, std::nullopt};
      const LookupClock::time_point now = LookupClock::now();
      if (deadline && now >= *deadline) return {LookupEnd::kPastDeadline, std::nullopt};
      LookupClock::time_point until = now + kStopPollInterval;
      if (deadline && *deadline < until) until = *deadline;
      state->changed.wait_until(lock, until);
    }
    if (!state->answer) return {LookupEnd::kFailed, std::nullopt};
    return {LookupEnd::kAnswered, std::move(state->answer)};
  } catch (...) {
    // No memory for the state, or no thread: as if the lookup had failed.
    return {LookupEnd::kFailed, std::nullopt};
  }
}

}  // namespace varnelo
