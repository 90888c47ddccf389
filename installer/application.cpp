/*
 * Ties COM to the object's lifetime, so the object must be made and destroyed on one thread, and
 * sends every text to show through ShowMessageBox.
 */
#include "installer/application.h"

#include <objbase.h>

#include "installer/user_texts.h"

namespace varnelo {

Application::Application() {
  // S_FALSE (COM already initialised on this thread) counts as success and also needs its
  // CoUninitialize; a failed call must not be balanced.
  com_initialised_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

Application::~Application() {
  if (com_initialised_) ::CoUninitialize();
}

void Application::ShowMessageBox(const std::wstring& text) const {
  if (message_sink_) {
    message_sink_(text);
    return;
  }
  ::MessageBoxW(main_window_, text.c_str(), title_.c_str(), MB_OK);
}

void Application::HandleException(std::exception_ptr) const {
  // An exception's text is the library's, in English: the user reads ours.
  ShowMessageBox(kUnexpectedFailureText);
}

int Application::Run() {
  MSG msg;
  // GetMessageW returns -1 on an error, so a plain truth test would keep looping.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // A message IsDialogMessageW has handled, such as Tab, must not be dispatched again.
    if (main_window_ != nullptr && ::IsWindow(main_window_) &&
        ::IsDialogMessageW(main_window_, &msg)) {
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace varnelo
