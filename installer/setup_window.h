// The installer's one window and its handlers.
//
// Install mode (RunModeOf: no kept list beside the program): a read-only
// folder field with a Browse button, start button kInstallButton. Update mode
// (the list is there): the program folder is the install folder, the folder
// panel is hidden, the window is shorter, start button kUpdateButton.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <functional>
#include <memory>
#include <string>

#include "installer/shell_integration.h"
#include "installer/transfer_rate.h"
#include "installer/window_layout.h"
#include "installer/window_update_observer.h"
#include "platform/com_ptr.h"
#include "platform/unique_handle.h"
#include "update/update_observer.h"
#include "update/update_worker.h"

namespace varnelo {

class Application;

// What the window reaches outside itself, replaceable in tests. Empty ones
// take the system's or the application's.
struct SetupWindowServices {
  std::function<std::optional<ShortcutFailure>(
      const std::wstring& name, const std::wstring& description, const std::wstring& target)>
      create_shortcuts = CreateShortcuts;
  std::function<bool()> is_windows_64bit = IsWindows64Bit;
  // Launches a command line without waiting (WinExec, SW_SHOW).
  std::function<void(const std::wstring& command)> launch;
  // The plain message box.
  std::function<void(const std::wstring& text)> show_message;
  // Ends the program after a completed run: closes the window, which ends
  // the message loop.
  std::function<void()> end_program;
  // Writes the Apps & features entry of an install folder (RecordInstallation).
  std::function<void(const std::wstring& install_folder)> record_installation;
};

class SetupWindow {
 public:
  using Services = SetupWindowServices;

  // `program_folder` is the folder of the running executable, ending in a
  // backslash. `runs` are the settings of every run the window starts (the
  // repository, the maker's key); the window fills in the folders.
  SetupWindow(std::wstring program_folder, UpdateWorkerSettings runs, Application& application,
              Services services = {});
  ~SetupWindow();
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  // Creates the window and its controls; OnCreate runs before it is shown.
  // False when the system gives no window (the box has said so).
  [[nodiscard]] bool CreateAndShow(int show_command);
  HWND Handle() const { return handle_; }
  int Dpi() const { return dpi_; }

  // Handlers.
  void OnBrowseClicked();
  void OnStartClicked();
  void OnProgress(WPARAM code, LPARAM number);
  void OnRunFailed(const RunFailure& failure);
  // The window is being closed: a run still going is stopped and waited for.
  void OnClose();

  // A run is going (started and not yet ended).
  bool RunGoing() const { return worker_ != nullptr; }

  // Controls, for tests and the UI driver's checks.
  HWND folder_panel() const { return folder_panel_; }
  HWND folder_edit() const { return folder_edit_; }
  HWND folder_label() const { return folder_label_; }
  HWND browse_button() const { return browse_button_; }
  HWND run_panel() const { return run_panel_; }
  HWND start_button() const { return start_button_; }
  HWND progress_bar() const { return progress_bar_; }
  HWND status_line() const { return status_line_; }

  bool install_mode() const { return install_mode_; }
  // The install folder of the last start, ending in a backslash.
  const std::wstring& install_folder() const { return install_folder_; }
  void set_install_folder(std::wstring folder) { install_folder_ = std::move(folder); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnCreate();
  void CreateControls();
  void ApplyLayout();
  void ResizeToClient(bool center);
  // Waits for the worker of the run that has just ended and lets it go; the
  // buttons come back.
  void EndRun();
  void CompleteRun(LPARAM last_index);
  void OnFetchActivity();
  // The taskbar button follows the bar; red after a failure.
  void ShowTaskbarProgress(TBPFLAG state, ULONGLONG done, ULONGLONG total);

  std::wstring program_folder_;
  UpdateWorkerSettings runs_;
  Application& application_;
  Services services_;
  HWND handle_ = nullptr;
  UniqueFont font_;
  int dpi_ = 96;
  bool install_mode_ = true;
  std::wstring install_folder_;
  // The run: its worker reports to the observer, which outlives it.
  std::unique_ptr<WindowUpdateObserver> observer_;
  std::unique_ptr<UpdateWorker> worker_;
  // A close asked while a run was going: the window waits, disabled, for the
  // worker's last report and then goes.
  bool closing_ = false;

  HWND folder_panel_ = nullptr;
  HWND folder_label_ = nullptr;
  HWND folder_edit_ = nullptr;
  HWND browse_button_ = nullptr;
  HWND run_panel_ = nullptr;
  HWND start_button_ = nullptr;
  HWND picture_ = nullptr;
  HWND progress_bar_ = nullptr;
  HWND status_line_ = nullptr;
  TransferRate rate_;
  ComPtr<ITaskbarList3> taskbar_;
  bool taskbar_tried_ = false;
};

}  // namespace varnelo
