// The installer's one window and its handlers.
//
// Install mode (no log\files.msgpack beside the program): a read-only folder
// field with a Browse button, start button "开始安装". Update mode (the list is
// there): the program folder is the install folder, the folder panel is
// hidden, the window is shorter, start button "开始更新".
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "installer/form_layout.h"
#include "installer/shell_integration.h"

namespace varnelo {

class TDownLoadFileThread;

// What the window reaches outside itself, replaceable in tests.
struct TForm3Services {
  std::function<void(const std::wstring& name, const std::wstring& description,
                     const std::wstring& target)>
      create_shortcuts = CreateShortcuts;
  std::function<bool()> is_windows_64bit = IsWindows64Bit;
  // Launches a command line without waiting (WinExec, SW_SHOW).
  std::function<void(const std::string& ansi_command)> launch;
  // The plain message box; the application's by default.
  std::function<void(const std::wstring& text)> show_message;
  std::function<void()> terminate;
  // Prepares a worker before it starts (tests point it at their repository).
  std::function<void(TDownLoadFileThread& worker)> prepare_worker;
};

class TForm3 {
 public:
  using Services = TForm3Services;

  // `program_folder` is the folder of the running executable, ending in a
  // backslash.
  explicit TForm3(std::wstring program_folder);
  TForm3(std::wstring program_folder, Services services);
  ~TForm3();
  TForm3(const TForm3&) = delete;
  TForm3& operator=(const TForm3&) = delete;

  // Creates the window and its controls; FormCreate runs before it is shown.
  void CreateAndShow(int show_command);
  HWND Handle() const { return handle_; }

  // Event handlers and message methods.
  void FormCreate();
  void Button1Click();
  void SpeedButton1Click();
  void WMInstallProgress(WPARAM code, LPARAM number);
  void ShowHitMessage(const std::wstring& v);
  static void SweepTempFiles(const std::wstring& folder);
  void RegisterProductDll(const std::wstring& folder);

  // Controls.
  HWND Panel1 = nullptr;
  HWND LabeledEdit1 = nullptr;
  HWND LabeledEdit1Label = nullptr;
  HWND Button1 = nullptr;
  HWND SpeedButton1 = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND Image1 = nullptr;
  HWND Panel2 = nullptr;

  // State.
  bool isinstall = true;
  std::string install_dir;  // ANSI (system code page), ends in a backslash
  std::wstring curdir;      // the program folder, ends in a backslash

  int Dpi() const { return dpi_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void ApplyLayout();
  void ResizeToClient(bool center);

  Services services_;
  HWND handle_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
};

// The current user's desktop directory as the shell names it; empty when the
// shell cannot name it.
std::wstring GetDesktopDirectory();

}  // namespace varnelo
