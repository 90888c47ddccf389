// Drives a Windows program's windows from another process, as a person
// would: finds windows by caption, reads controls, presses buttons, answers
// message boxes and the folder dialog, and takes screenshots.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace varnelo::e2e {

// A started program; one still running when this goes is ended, so a failed
// check never leaves a window behind.
class DrivenProcess {
 public:
  DrivenProcess() = default;
  DrivenProcess(DrivenProcess&&) = default;
  DrivenProcess& operator=(DrivenProcess&&) = default;
  ~DrivenProcess();
  // Starts `exe` with its folder as the working folder, and `arguments`
  // after its quoted name on the command line.
  static DrivenProcess Launch(const std::wstring& exe, const std::wstring& arguments = L"");
  DWORD id() const { return id_; }
  HANDLE handle() const { return process_.get(); }
  // Exit code once the process has ended within `timeout_ms`.
  std::optional<DWORD> WaitForExit(DWORD timeout_ms) const;
  void Kill() const;

 private:
  UniqueKernelHandle process_;
  DWORD id_ = 0;
};

// Top-level windows of the process with the given class (empty: any) and
// caption (empty: any), visible ones only.
std::vector<HWND> TopWindows(DWORD process_id, const std::wstring& class_name,
                             const std::wstring& caption = L"");
// Waits until such a window exists; nullptr after `timeout_ms`.
HWND WaitForTopWindow(DWORD process_id, const std::wstring& class_name, const std::wstring& caption,
                      DWORD timeout_ms);

// A descendant control by class and text (empty text: the first of the class).
HWND FindControl(HWND parent, const std::wstring& class_name, const std::wstring& text = L"");
std::wstring TextOf(HWND hwnd);
// The control's rectangle in its top-level window's client coordinates.
RECT ClientRectIn(HWND control, HWND top);

// Presses a button; posted, since the press may open a modal box.
void Press(HWND button);

struct MessageBoxSeen {
  HWND hwnd = nullptr;
  std::wstring caption;
  std::wstring text;
};
// The first message box of the process within `timeout_ms`.
std::optional<MessageBoxSeen> WaitForMessageBox(DWORD process_id, DWORD timeout_ms);
// Answers OK and waits until the box has gone.
void CloseMessageBox(const MessageBoxSeen& box);

// In an open folder dialog of the process: selects `folder`, waits until the
// dialog shows it selected, and answers OK.
bool ChooseFolder(const DrivenProcess& process, const std::wstring& folder, DWORD timeout_ms);

struct ShortcutFields {
  std::wstring target;
  std::wstring working_directory;
  std::wstring description;
};
// What a .lnk file points at; nullopt when it cannot be read. COM must be
// initialised on the calling thread.
std::optional<ShortcutFields> ReadShortcut(const std::wstring& lnk_file);

// Saves the screen area of `window` (frame included; the whole screen for
// nullptr) as a PNG file.
bool SaveScreenshot(HWND window, const std::wstring& png_path);

// Runs a check until it holds or `timeout_ms` passes.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeout_ms) {
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  for (;;) {
    if (condition()) return true;
    if (::GetTickCount64() > deadline) return false;
    ::Sleep(50);
  }
}

}  // namespace varnelo::e2e
