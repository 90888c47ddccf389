// The window's side of an update run: the worker's events become messages
// posted to the window, so that everything they touch runs on the window's
// thread and the worker never waits for it.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "update/update_observer.h"

namespace varnelo {

// Worker -> window progress. wParam: the code; lParam: a number.
//   kProgressRunStarted (1): entries - 1; kProgressEntryDone (2): the index of
//   the last entry in place; kProgressRunCompleted (3): entries - 1. Other
//   codes are ignored.
inline constexpr UINT WM_INSTALLPROGRESS = WM_USER + 202;
inline constexpr WPARAM kProgressRunStarted = 1;
inline constexpr WPARAM kProgressEntryDone = 2;
inline constexpr WPARAM kProgressRunCompleted = 3;

// Worker -> window: the run failed; posted as the worker's last act (a run
// that completes ends with kProgressRunCompleted instead). The window joins
// the worker, then reads the failure.
inline constexpr UINT WM_RUNFAILED = WM_USER + 203;

// Worker -> window: the fetch side's activity changed; one such message
// waits in the queue at a time, and the window takes the latest activity.
inline constexpr UINT WM_FETCHACTIVITY = WM_USER + 204;

class WindowUpdateObserver final : public UpdateObserver {
 public:
  explicit WindowUpdateObserver(HWND window) : window_(window) {}

  void OnRunStarted(int entry_count) override;
  // Runs of many small files place hundreds of entries a second: one
  // message waits in the window's queue at a time, carrying the latest
  // index when the window takes it.
  void OnEntryDone(int index) override;
  void OnRunCompleted(int entry_count) override;
  void OnRunFailed(const RunFailure& failure) override;
  void OnFetchActivity(const FetchActivity& activity) override;

  // On the window's thread, for a WM_FETCHACTIVITY message: the latest
  // activity, and room for the next message.
  FetchActivity TakeLatestActivity();

  // On the window's thread, for a kProgressEntryDone message: the index of
  // the last entry in place, and room for the next message.
  int TakeLatestEntryDone();
  // Once the worker has been joined: the failure of a run that failed.
  const std::optional<RunFailure>& failure() const { return failure_; }
  // Before the next run.
  void Reset();

 private:
  HWND window_;
  std::atomic<int> latest_done_{-1};
  std::atomic<bool> entry_message_waiting_{false};
  std::optional<RunFailure> failure_;
  std::mutex activity_mutex_;
  FetchActivity latest_activity_;
  std::atomic<bool> activity_message_waiting_{false};
};

}  // namespace varnelo
