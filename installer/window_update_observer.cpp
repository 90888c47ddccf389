#include "installer/window_update_observer.h"

namespace varnelo {

LRESULT RunWorkerCall(LPARAM lParam) noexcept {
  auto* call = reinterpret_cast<const std::function<void()>*>(lParam);
  if (call == nullptr || !*call) return 0;
  try {
    (*call)();
  } catch (...) {
    // The window's own handler shows its errors; nothing may cross back into
    // the worker's send.
  }
  return 0;
}

void WindowUpdateObserver::SendProgress(WPARAM code, LPARAM number) const {
  ::SendMessageW(window_, WM_INSTALLPROGRESS, code, number);
}

void WindowUpdateObserver::OnRunStarted(int entry_count) {
  SendProgress(kProgressRunStarted, entry_count - 1);
}

void WindowUpdateObserver::OnEntryDone(int index) { SendProgress(kProgressEntryDone, index); }

void WindowUpdateObserver::OnRunCompleted(int entry_count) {
  SendProgress(kProgressRunCompleted, entry_count - 1);
}

void WindowUpdateObserver::OnRunFailed(const RunFailure& failure) {
  if (!on_failure_) return;
  const std::function<void()> call = [this, &failure] { on_failure_(failure); };
  ::SendMessageW(window_, WM_WORKERCALL, 0, reinterpret_cast<LPARAM>(&call));
}

}  // namespace varnelo
