// The application object: COM for the window's thread, the title that is the
// caption of the main window and of every message box, the message loop, and
// the default display of an error that escapes a handler.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

namespace varnelo {

class Application {
 public:
  // Initialises COM on the calling thread as a single-threaded apartment.
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const std::wstring& Title() const { return title_; }
  void SetTitle(const std::wstring& title) { title_ = title; }
  void SetMainWindow(HWND hwnd) { main_window_ = hwnd; }
  HWND MainWindow() const { return main_window_; }

  // The plain message box: modal over the main window, the text, one OK
  // button, no icon, the title as caption.
  void ShowMessageBox(const std::wstring& text) const;
  // Tests route the plain message box to themselves instead of a modal box.
  void SetMessageSinkForTesting(std::function<void(const std::wstring&)> sink) {
    message_sink_ = std::move(sink);
  }
  // Shows that an error escaped (call inside a catch block): the generic
  // text, never the exception's own.
  void HandleException(std::exception_ptr error) const;

  // Runs the message loop until the main window is destroyed (its
  // WM_DESTROY posts the quit message).
  int Run();

 private:
  std::wstring title_;
  HWND main_window_ = nullptr;
  bool com_initialised_ = false;
  std::function<void(const std::wstring&)> message_sink_;
};

// Runs `body`, showing any error that escapes it in `application`'s default
// error display: nothing thrown crosses into the system's window procedure.
template <typename Body>
void Guarded(const Application& application, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    try {
      application.HandleException(std::current_exception());
    } catch (...) {
    }
  }
}

}  // namespace varnelo
