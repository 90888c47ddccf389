/*
 * Passes the worker's events to the window by storing a value where one is needed and then posting
 * a message. For finished entries and fetch activity a flag limits the posts: a burst of calls
 * overwrites the stored value, and the window takes the newest one.
 */
#include "installer/window_update_observer.h"

namespace varnelo {

void WindowUpdateObserver::OnRunStarted(int entry_count) {
  ::PostMessageW(window_, WM_INSTALLPROGRESS, kProgressRunStarted, entry_count - 1);
}

void WindowUpdateObserver::OnEntryDone(int index) {
  latest_done_ = index;
  if (!entry_message_waiting_.exchange(true)) {
    ::PostMessageW(window_, WM_INSTALLPROGRESS, kProgressEntryDone, index);
  }
}

int WindowUpdateObserver::TakeLatestEntryDone() {
  // Cleared before the index is read: an index stored after that read then finds the flag false
  // and posts again, so the last one is not lost.
  entry_message_waiting_ = false;
  return latest_done_;
}

void WindowUpdateObserver::OnRunCompleted(int entry_count) {
  ::PostMessageW(window_, WM_INSTALLPROGRESS, kProgressRunCompleted, entry_count - 1);
}

void WindowUpdateObserver::OnRunFailed(const RunFailure& failure) {
  failure_ = failure;
  ::PostMessageW(window_, WM_RUNFAILED, 0, 0);
}

void WindowUpdateObserver::OnFetchActivity(const FetchActivity& activity) {
  {
    std::lock_guard<std::mutex> lock(activity_mutex_);
    latest_activity_ = activity;
  }
  if (!activity_message_waiting_.exchange(true)) {
    ::PostMessageW(window_, WM_FETCHACTIVITY, 0, 0);
  }
}

FetchActivity WindowUpdateObserver::TakeLatestActivity() {
  activity_message_waiting_ = false;
  std::lock_guard<std::mutex> lock(activity_mutex_);
  return latest_activity_;
}

void WindowUpdateObserver::Reset() {
  latest_done_ = -1;
  entry_message_waiting_ = false;
  failure_.reset();
  activity_message_waiting_ = false;
}

}  // namespace varnelo
