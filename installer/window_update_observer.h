// The window's side of an update run: the worker's events become messages
// sent to the window, so that everything they touch runs on the window's
// thread while the worker waits.
#pragma once

#include <windows.h>

#include <functional>

#include "update/update_observer.h"

namespace varnelo {

// Worker -> window progress. wParam: the code; lParam: a number.
//   kProgressRunStarted (1): entries - 1; kProgressEntryDone (2): the entry's
//   index; kProgressRunCompleted (3): entries - 1. Other codes are ignored.
inline constexpr UINT WM_INSTALLPROGRESS = WM_USER + 202;
inline constexpr WPARAM kProgressRunStarted = 1;
inline constexpr WPARAM kProgressEntryDone = 2;
inline constexpr WPARAM kProgressRunCompleted = 3;

// Worker -> window: run a call on the window's thread while the worker waits,
// as a sent message does. lParam points to a std::function<void()>. A window
// that observes runs passes this message to RunWorkerCall.
inline constexpr UINT WM_WORKERCALL = WM_USER + 203;
LRESULT RunWorkerCall(LPARAM lParam) noexcept;

class WindowUpdateObserver final : public UpdateObserver {
 public:
  // `on_failure` runs on the window's thread.
  WindowUpdateObserver(HWND window, std::function<void(const RunFailure&)> on_failure)
      : window_(window), on_failure_(std::move(on_failure)) {}

  void OnRunStarted(int entry_count) override;
  void OnEntryDone(int index) override;
  void OnRunCompleted(int entry_count) override;
  void OnRunFailed(const RunFailure& failure) override;

 private:
  void SendProgress(WPARAM code, LPARAM number) const;

  HWND window_;
  std::function<void(const RunFailure&)> on_failure_;
};

}  // namespace varnelo
