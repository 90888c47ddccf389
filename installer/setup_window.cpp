#include "installer/setup_window.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>

#include "installer/application.h"
#include "installer/completion_steps.h"
#include "installer/default_install_folder.h"
#include "installer/install_folder.h"
#include "installer/panel_control.h"
#include "installer/picture_control.h"
#include "installer/resource.h"
#include "installer/run_failures.h"
#include "installer/run_mode.h"
#include "installer/sweep_temp_files.h"
#include "installer/uninstall_entry.h"
#include "installer/user_texts.h"
#include "installer/window_update_observer.h"
#include "platform/file_system.h"
#include "platform/module_exports.h"
#include "platform/shell_folders.h"
#include "platform/system_error.h"
#include "platform/win_text.h"
#include "platform/window_class.h"
#include "update/update_worker.h"

namespace varnelo {

namespace {

constexpr wchar_t kWindowClass[] = L"VarneloSetupWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

enum ControlId : int {
  kFolderPanelId = 100,
  kFolderEditId,
  kFolderLabelId,
  kBrowseButtonId,
  kRunPanelId,
  kStartButtonId,
  kPictureId,
  kProgressBarId,
  kStatusLineId,
};

// The window's resolution: per-monitor where the system tells it, else the
// system's.
int WindowDpi(HWND hwnd) {
  static const auto get_dpi_for_window =
      GetLoadedSystemFunction<UINT(WINAPI*)(HWND)>(L"user32.dll", "GetDpiForWindow");
  if (get_dpi_for_window != nullptr && hwnd != nullptr) {
    const UINT dpi = get_dpi_for_window(hwnd);
    if (dpi != 0) return static_cast<int>(dpi);
  }
  HDC dc = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

RECT WindowRectForClient(int width, int height, int dpi) {
  RECT rc{0, 0, width, height};
  static const auto adjust_for_dpi =
      GetLoadedSystemFunction<BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT)>(
          L"user32.dll", "AdjustWindowRectExForDpi");
  if (adjust_for_dpi != nullptr) {
    adjust_for_dpi(&rc, kWindowStyle, FALSE, kWindowExStyle, static_cast<UINT>(dpi));
  } else {
    ::AdjustWindowRectEx(&rc, kWindowStyle, FALSE, kWindowExStyle);
  }
  return rc;
}

void Place(HWND control, const DesignRect& r) {
  ::MoveWindow(control, r.left, r.top, r.width, r.height, TRUE);
}

std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Centres the folder dialog on the monitor that shows the main window.
int CALLBACK BrowseCallback(HWND dialog, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED) {
    HMONITOR monitor = ::MonitorFromWindow(reinterpret_cast<HWND>(data), MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT rc;
    if (::GetMonitorInfoW(monitor, &info) && ::GetWindowRect(dialog, &rc)) {
      const int w = rc.right - rc.left, h = rc.bottom - rc.top;
      const RECT& work = info.rcWork;
      ::SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - w) / 2,
                     work.top + (work.bottom - work.top - h) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  return 0;
}

}  // namespace

SetupWindow::SetupWindow(std::wstring program_folder, UpdateWorkerSettings runs,
                         Application& application, Services services)
    : program_folder_(std::move(program_folder)),
      runs_(std::move(runs)),
      application_(application),
      services_(std::move(services)) {
  if (!services_.launch) {
    // WinExec takes the command in the ANSI code page: the one place that
    // needs it.
    services_.launch = [](const std::wstring& command) {
      ::WinExec(WideToAnsi(command).c_str(), SW_SHOW);
    };
  }
  if (!services_.show_message) {
    services_.show_message = [this](const std::wstring& text) {
      application_.ShowMessageBox(text);
    };
  }
  if (!services_.end_program) {
    services_.end_program = [this] {
      if (handle_ != nullptr) ::DestroyWindow(handle_);
    };
  }
  if (!services_.record_installation) {
    // The entry is best effort: an installation without it still works.
    services_.record_installation = [](const std::wstring& folder) {
      (void)RecordInstallation(folder);
    };
  }
}

SetupWindow::~SetupWindow() {
  // A run still going stops before the window and its observer go.
  worker_.reset();
  if (handle_ != nullptr) ::DestroyWindow(handle_);
}

bool SetupWindow::CreateAndShow(int show_command) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &SetupWindow::WindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(IDI_VARNELO));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  // A class that would not register shows as the window's creation failing,
  // which the caller handles.
  static_cast<void>(RegisterWindowClassOnce(wc));
  handle_ = ::CreateWindowExW(kWindowExStyle, kWindowClass, kNewWindowCaption, kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  if (handle_ == nullptr) {
    services_.show_message(kWindowNotCreatedText);
    return false;
  }
  observer_ = std::make_unique<WindowUpdateObserver>(handle_);
  dpi_ = WindowDpi(handle_);
  CreateControls();
  Guarded(application_, [this] { OnCreate(); });
  ApplyLayout();
  ResizeToClient(true);
  ::ShowWindow(handle_, show_command);
  ::UpdateWindow(handle_);
  return true;
}

void SetupWindow::CreateControls() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  auto child = [&](DWORD ex_style, const wchar_t* cls, const wchar_t* text, DWORD style,
                   HWND parent, int id) {
    return ::CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  folder_panel_ = CreatePanel(handle_, kFolderPanelId);
  folder_label_ =
      child(0, L"STATIC", kFolderLabel, SS_LEFT | SS_NOPREFIX, folder_panel_, kFolderLabelId);
  folder_edit_ = child(WS_EX_CLIENTEDGE, L"EDIT", L"",
                       WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, folder_panel_, kFolderEditId);
  browse_button_ = child(0, L"BUTTON", kBrowseButton, WS_TABSTOP | BS_PUSHBUTTON, folder_panel_,
                         kBrowseButtonId);
  run_panel_ = CreatePanel(handle_, kRunPanelId);
  start_button_ = child(0, L"BUTTON", kInstallButton, BS_PUSHBUTTON, run_panel_, kStartButtonId);
  picture_ = CreatePictureControl(run_panel_, kPictureId, IDR_PICTURE);
  progress_bar_ = child(0, PROGRESS_CLASSW, L"", 0, run_panel_, kProgressBarId);
  ::SendMessageW(progress_bar_, PBM_SETRANGE32, 0, 100);
  ::SendMessageW(progress_bar_, PBM_SETPOS, 0, 0);
  status_line_ =
      child(0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, run_panel_, kStatusLineId);
}

void SetupWindow::ApplyLayout() {
  const WindowLayout l = ScaleToDpi(DesignLayout(install_mode_), dpi_);
  UniqueFont font(::CreateFontW(-l.font_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma"));
  for (HWND control : {folder_label_, folder_edit_, browse_button_, start_button_, status_line_}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  }
  // The controls use the new font from here on: the old one may go.
  font_ = std::move(font);
  Place(folder_panel_, l.folder_panel);
  Place(folder_label_, l.folder_label);
  Place(folder_edit_, l.folder_edit);
  Place(browse_button_, l.browse_button);
  Place(run_panel_, l.run_panel);
  Place(start_button_, l.start_button);
  Place(picture_, l.picture);
  Place(progress_bar_, l.progress_bar);
  Place(status_line_, l.status_line);
}

void SetupWindow::ResizeToClient(bool center) {
  const WindowLayout l = ScaleToDpi(DesignLayout(install_mode_), dpi_);
  const RECT rc = WindowRectForClient(l.client_width, l.client_height, dpi_);
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  if (!center) {
    ::SetWindowPos(handle_, nullptr, 0, 0, width, height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::SetWindowPos(handle_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetupWindow::OnCreate() {
  install_mode_ = RunModeOf(program_folder_) == RunMode::kInstall;
  // In install mode the program folder is wherever the download was saved.
  SweepTempFiles(program_folder_, install_mode_ ? SweepReach::kFolderOnly : SweepReach::kWholeTree);
  std::wstring title;
  if (install_mode_) {
    // Program Files where this process may create the folder, else the
    // user's own programs folder.
    ::SetWindowTextW(folder_edit_, ToWide(DefaultInstallFolder()).c_str());
    ::ShowWindow(folder_panel_, SW_SHOW);
    title = kInstallTitle;
    ::SetWindowTextW(start_button_, kInstallButton);
  } else {
    ::SetWindowTextW(folder_edit_, program_folder_.c_str());
    // The run panel takes the folder panel's place and the window loses the
    // folder panel's height; ApplyLayout and ResizeToClient place both by mode.
    ::ShowWindow(folder_panel_, SW_HIDE);
    title = kUpdateTitle;
    ::SetWindowTextW(start_button_, kUpdateButton);
  }
  application_.SetTitle(title);
  ::SetWindowTextW(handle_, title.c_str());
}

void SetupWindow::OnBrowseClicked() {
  const std::wstring desktop = ShellFolderPathOf(ShellFolder::kDesktop);
  BROWSEINFOW info{};
  info.hwndOwner = handle_;
  info.pidlRoot = nullptr;
  info.lpszTitle = kBrowseInstruction;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(handle_);
  const UniqueItemIdList item(::SHBrowseForFolderW(&info));
  if (!item) return;
  wchar_t path[MAX_PATH + 1] = {};
  if (!::SHGetPathFromIDListW(item.get(), path)) return;
  const std::wstring chosen = path;
  const BrowseVerdict verdict = JudgeBrowsedFolder(FromWide(chosen), FromWide(desktop));
  if (verdict == BrowseVerdict::kAccept) {
    ::SetWindowTextW(folder_edit_, chosen.c_str());
  } else {
    services_.show_message(BrowseRefusalText(verdict));
  }
}

void SetupWindow::OnStartClicked() {
  if (RunGoing()) return;
  install_folder_ = ToWide(FixInstallDir(FromWide(WindowText(folder_edit_))));
  if (IsInstallDirTooShort(FromWide(install_folder_))) {
    services_.show_message(kFolderTooShortText);
    return;
  }
  SweepTempFiles(install_folder_, SweepReach::kWholeTree);

  UpdateWorkerSettings settings = runs_;
  settings.install_folder = install_folder_;
  settings.library_folder = program_folder_;
  observer_->Reset();
  rate_.Reset();
  ::SetWindowTextW(status_line_, L"");
  ShowTaskbarProgress(TBPF_INDETERMINATE, 0, 0);
  // Everything that may wait on the network or on a large file, 7z.dll's
  // check and fetch included, runs on the worker: the window keeps answering.
  ::EnableWindow(start_button_, FALSE);
  ::EnableWindow(browse_button_, FALSE);
  worker_ = std::make_unique<UpdateWorker>(std::move(settings), *observer_);
  worker_->Start();
}

void SetupWindow::EndRun() {
  if (worker_) {
    worker_->Join();
    worker_.reset();
  }
}

void SetupWindow::OnRunFailed(const RunFailure& failure) {
  ::SetWindowTextW(status_line_, L"");
  ShowTaskbarProgress(TBPF_ERROR, 1, 1);
  services_.show_message(ReportFailure(failure, SystemErrorText(failure.system_error)).text);
  // The run is over: the user may start it again.
  ::EnableWindow(start_button_, TRUE);
  ::EnableWindow(browse_button_, TRUE);
}

void SetupWindow::OnClose() {
  if (!worker_) {
    ::DestroyWindow(handle_);
    return;
  }
  // Every long step of the run looks at the stop (the transfer under way is
  // cut, an unpacking or a digest ends at its next piece); the worker then
  // deletes what the run left and reports its end, which the window waits
  // for here without blocking: it stays, disabled, until then.
  closing_ = true;
  worker_->RequestStop();
  ::EnableWindow(handle_, FALSE);
}

void SetupWindow::OnProgress(WPARAM code, LPARAM number) {
  switch (code) {
    case kProgressRunStarted:
      // An empty list announces -1; the bar keeps a maximum of at least its
      // minimum.
      ::SendMessageW(progress_bar_, PBM_SETRANGE32, 0, number < 0 ? 0 : number);
      ::SendMessageW(progress_bar_, PBM_SETPOS, 1, 0);
      ShowTaskbarProgress(TBPF_NORMAL, 0, static_cast<ULONGLONG>(number < 0 ? 1 : number + 1));
      break;
    case kProgressEntryDone: {
      // The message may stand for several entries placed since the last one.
      const LPARAM latest = std::max<LPARAM>(number, observer_->TakeLatestEntryDone());
      ::SendMessageW(progress_bar_, PBM_SETPOS, static_cast<WPARAM>(latest), 0);
      const auto maximum = static_cast<ULONGLONG>(
          ::SendMessageW(progress_bar_, PBM_GETRANGE, FALSE, 0));
      ShowTaskbarProgress(TBPF_NORMAL, static_cast<ULONGLONG>(latest) + 1, maximum + 1);
      break;
    }
    case kProgressRunCompleted:
      CompleteRun(number);
      break;
    default:
      break;
  }
}

void SetupWindow::CompleteRun(LPARAM) {
  // The worker's last act was to report this; the completion steps come
  // after it has returned.
  EndRun();
  if (closing_) {
    // The run completed as the user closed the window: the files are in
    // place, the user no longer waits for the rest.
    ::DestroyWindow(handle_);
    return;
  }
  // A range of nothing (0 to 0) would draw an empty bar; a completed run
  // shows a full one.
  const auto maximum = static_cast<int>(::SendMessageW(progress_bar_, PBM_GETRANGE, FALSE, 0));
  if (maximum <= 0) ::SendMessageW(progress_bar_, PBM_SETRANGE32, 0, 1);
  ::SendMessageW(progress_bar_, PBM_SETPOS, maximum <= 0 ? 1 : static_cast<WPARAM>(maximum), 0);
  ::SetWindowTextW(status_line_, L"");
  ShowTaskbarProgress(TBPF_NOPROGRESS, 0, 0);
  ::UpdateWindow(handle_);
  if (const std::optional<ShortcutFailure> failure = CompleteInstallation(
          install_folder_, {services_.create_shortcuts, services_.is_windows_64bit,
                            services_.launch, services_.record_installation})) {
    // The files are in place but the installation is not complete: the box
    // says why, and the window stays for the user to close.
    services_.show_message(ReportFailure(*failure, SystemErrorText(failure->system_error)).text);
    return;
  }
  services_.show_message(kInstalledText);
  services_.end_program();
}

void SetupWindow::OnFetchActivity() {
  const FetchActivity activity = observer_->TakeLatestActivity();
  if (!worker_) return;  // a late report of a run that has ended
  if (activity.phase == FetchPhase::kFetching) rate_.Add(::GetTickCount64(), activity.run_bytes);
  ::SetWindowTextW(status_line_, FetchStatusText(activity, rate_.BytesPerSecond()).c_str());
}

void SetupWindow::ShowTaskbarProgress(TBPFLAG state, ULONGLONG done, ULONGLONG total) {
  if (!taskbar_tried_) {
    taskbar_tried_ = true;
    ComPtr<ITaskbarList3> taskbar;
    if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskbarList3, reinterpret_cast<void**>(taskbar.Put()))) &&
        SUCCEEDED(taskbar->HrInit())) {
      taskbar_ = std::move(taskbar);
    }
  }
  if (!taskbar_ || handle_ == nullptr) return;
  if (total > 0 && state != TBPF_INDETERMINATE && state != TBPF_NOPROGRESS) {
    taskbar_->SetProgressValue(handle_, done, total);
  }
  taskbar_->SetProgressState(handle_, state);
}

LRESULT CALLBACK SetupWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    static_cast<SetupWindow*>(cs->lpCreateParams)->handle_ = hwnd;
  }
  auto* self = reinterpret_cast<SetupWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  Guarded(self->application_, [&] { result = self->HandleMessage(msg, wParam, lParam); });
  return result;
}

LRESULT SetupWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == kBrowseButtonId) {
          OnBrowseClicked();
          return 0;
        }
        if (LOWORD(wParam) == kStartButtonId) {
          OnStartClicked();
          return 0;
        }
      }
      break;
    case WM_INSTALLPROGRESS:
      OnProgress(wParam, lParam);
      return 0;
    case WM_FETCHACTIVITY:
      OnFetchActivity();
      return 0;
    case WM_RUNFAILED: {
      EndRun();
      if (closing_) {
        ::DestroyWindow(handle_);
        return 0;
      }
      const std::optional<RunFailure> failure = observer_->failure();
      if (failure && failure->error != RunError::kCancelled) OnRunFailed(*failure);
      return 0;
    }
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(handle_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyLayout();
      ResizeToClient(false);
      return 0;
    }
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      handle_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(handle_, msg, wParam, lParam);
}

}  // namespace varnelo
