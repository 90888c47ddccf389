/*
 * Runs the setup window from its creation to the end of a run. CreateAndShow builds the controls,
 * FormCreate picks install or update mode, and the layout, which depends on that mode and on the
 * resolution, is applied before the window is shown. The start button fixes the target folder,
 * makes sure 7z.dll is at hand and starts a worker that is given this window's handle;
 * WM_INSTALLPROGRESS messages then move the bar, and code 3 finishes the installation. `isinstall`
 * must be set before the layout is computed, and `install_dir` before the worker starts, because
 * code 3 reads it.
 */
#include "installer/unt_intmain.h"

#include <commctrl.h>
#include <shlobj.h>

#include <memory>

#include "common/errors.h"
#include "installer/application.h"
#include "installer/install_folder.h"
#include "installer/panel_control.h"
#include "installer/picture_control.h"
#include "installer/resource.h"
#include "installer/sweep_temp_files.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "update/untDownFileThread.h"

namespace varnelo {

namespace {

constexpr wchar_t kWindowClass[] = L"TForm3";
constexpr wchar_t kDefaultFolder[] = L"C:\\Program Files\\Varnelo";
constexpr wchar_t kInstallTitle[] = L"Varnelo - 安装程序";
constexpr wchar_t kUpdateTitle[] = L"Varnelo - 更新程序";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

enum ControlId : int {
  kPanel1Id = 100,
  kEditId,
  kEditLabelId,
  kButton1Id,
  kPanel2Id,
  kSpeedButton1Id,
  kImageId,
  kProgressId,
};

// The window's resolution: per-monitor where the system tells it, else the
// system's.
int WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up at run time, once, because older Windows lacks the function and a direct import
  // would keep the program from loading there.
  static const auto get_dpi_for_window =
      reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi_for_window != nullptr && hwnd != nullptr) {
    const UINT dpi = get_dpi_for_window(hwnd);
    if (dpi != 0) return static_cast<int>(dpi);
  }
  HDC dc = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// The rectangle grows outwards from a client area at (0, 0), so left and top come out negative.
// Callers must take right minus left and bottom minus top for the size, not right and bottom.
RECT WindowRectForClient(int width, int height, int dpi) {
  RECT rc{0, 0, width, height};
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = reinterpret_cast<AdjustForDpiFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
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
  // One unit more than the text, for the terminating null; GetWindowTextW returns the count
  // without it and resize cuts to that. An empty field thus gives an empty string.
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

std::wstring GetDesktopDirectory() {
  LPITEMIDLIST item = nullptr;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &item)) ||
      item == nullptr) {
    return {};
  }
  wchar_t path[MAX_PATH + 1] = {};
  const BOOL ok = ::SHGetPathFromIDListW(item, path);
  ::CoTaskMemFree(item);
  return ok ? std::wstring(path) : std::wstring();
}

TForm3::TForm3(std::wstring program_folder) : TForm3(std::move(program_folder), Services{}) {}

TForm3::TForm3(std::wstring program_folder, Services services)
    : curdir(std::move(program_folder)), services_(std::move(services)) {
  // Fills just the members left empty, so a test may replace one and keep the rest.
  // create_shortcuts and is_windows_64bit have defaults in the struct; prepare_worker may stay
  // empty and is tested before its call.
  if (!services_.launch) {
    services_.launch = [](const std::string& command) { ::WinExec(command.c_str(), SW_SHOW); };
  }
  if (!services_.show_message) {
    services_.show_message = [](const std::wstring& text) {
      Application::Instance().ShowMessage(text);
    };
  }
  if (!services_.terminate) services_.terminate = [] { Application::Instance().Terminate(); };
}

TForm3::~TForm3() {
  // DestroyWindow sends WM_DESTROY to HandleMessage before it returns, so this object must still
  // be whole here. The font goes after the controls that use it.
  if (handle_ != nullptr) ::DestroyWindow(handle_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void TForm3::CreateAndShow(int show_command) {
  // A class name can be registered once in a process, so a second window reuses the first
  // registration.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TForm3::WindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(IDI_VARNELO));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  // `this` travels as the creation parameter to WM_NCCREATE, where WindowProc ties it to the
  // window. The size of 100 by 100 is provisional; ResizeToClient replaces it before the window is
  // shown.
  handle_ = ::CreateWindowExW(kWindowExStyle, kWindowClass, L"Varnelo 安装程序", kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  if (handle_ == nullptr) throw Error(u"无法创建窗口");
  dpi_ = WindowDpi(handle_);
  CreateControls();
  Guarded([this] { FormCreate(); });
  ApplyLayout();
  ResizeToClient(true);
  ::ShowWindow(handle_, show_command);
  ::UpdateWindow(handle_);
}

void TForm3::CreateControls() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // Children are made with no size; ApplyLayout gives them their place. For a child window the
  // menu parameter carries the control's id.
  auto child = [&](DWORD ex_style, const wchar_t* cls, const wchar_t* text, DWORD style,
                   HWND parent, int id) {
    return ::CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  Panel1 = CreatePanel(handle_, kPanel1Id);
  LabeledEdit1Label = child(0, L"STATIC", L"安装目录", SS_LEFT | SS_NOPREFIX, Panel1, kEditLabelId);
  LabeledEdit1 = child(WS_EX_CLIENTEDGE, L"EDIT", kDefaultFolder,
                       WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, Panel1, kEditId);
  Button1 = child(0, L"BUTTON", L"浏览", WS_TABSTOP | BS_PUSHBUTTON, Panel1, kButton1Id);
  Panel2 = CreatePanel(handle_, kPanel2Id);
  SpeedButton1 = child(0, L"BUTTON", L"开始安装", BS_PUSHBUTTON, Panel2, kSpeedButton1Id);
  Image1 = CreatePictureControl(Panel2, kImageId, IDR_PICTURE);
  ProgressBar1 = child(0, PROGRESS_CLASSW, L"", 0, Panel2, kProgressId);
  ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 100);
  ::SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
}

void TForm3::ApplyLayout() {
  const FormLayout l = ScaleToDpi(DesignLayout(isinstall), dpi_);
  HFONT font = ::CreateFontW(-l.font_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  for (HWND control : {LabeledEdit1Label, LabeledEdit1, Button1, SpeedButton1}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  // The old font may go only now that the controls hold the new one; on the first call there is
  // none.
  if (font_ != nullptr) ::DeleteObject(font_);
  font_ = font;
  Place(Panel1, l.panel1);
  Place(LabeledEdit1Label, l.edit_label);
  Place(LabeledEdit1, l.edit);
  Place(Button1, l.browse);
  Place(Panel2, l.panel2);
  Place(SpeedButton1, l.start);
  Place(Image1, l.image);
  Place(ProgressBar1, l.progress);
}

// With `center` the window goes to the middle of the primary monitor's work area; without it the
// window keeps its corner, so that a change of resolution does not move it away from where the
// user has it.
void TForm3::ResizeToClient(bool center) {
  const FormLayout l = ScaleToDpi(DesignLayout(isinstall), dpi_);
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

void TForm3::FormCreate() {
  isinstall = !FileExists(curdir + L"log\\files.msgpack");
  SweepTempFiles(curdir);
  std::wstring title;
  if (isinstall) {
    ::ShowWindow(Panel1, SW_SHOW);
    title = kInstallTitle;
    ::SetWindowTextW(SpeedButton1, L"开始安装");
  } else {
    ::SetWindowTextW(LabeledEdit1, curdir.c_str());
    // The run panel takes the folder panel's place and the window loses the
    // folder panel's height; ApplyLayout and ResizeToClient place both by mode.
    ::ShowWindow(Panel1, SW_HIDE);
    title = kUpdateTitle;
    ::SetWindowTextW(SpeedButton1, L"开始更新");
  }
  Application::Instance().SetTitle(title);
  ::SetWindowTextW(handle_, title.c_str());
}

// The qualifier is needed: without it the name would find this member itself and recurse without
// end.
void TForm3::SweepTempFiles(const std::wstring& folder) { varnelo::SweepTempFiles(folder); }

void TForm3::Button1Click() {
  const std::wstring desktop = GetDesktopDirectory();
  const std::wstring instruction = L"请选择文件保存的路径";
  BROWSEINFOW info{};
  info.hwndOwner = handle_;
  info.pidlRoot = nullptr;
  info.lpszTitle = instruction.c_str();
  info.ulFlags = 0x0241;  // BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(handle_);
  LPITEMIDLIST item = ::SHBrowseForFolderW(&info);
  if (item == nullptr) return;
  wchar_t path[MAX_PATH + 1] = {};
  const BOOL ok = ::SHGetPathFromIDListW(item, path);
  ::CoTaskMemFree(item);
  if (!ok) return;
  const std::wstring chosen = path;
  // The field changes on kAccept alone; after a refusal or a cancelled dialog the folder chosen
  // before stays.
  switch (JudgeBrowsedFolder(FromWide(chosen), FromWide(desktop))) {
    case BrowseVerdict::kRefuseDesktop:
      services_.show_message(L"程序不能安装在桌面，请重新选择安装目录！");
      break;
    case BrowseVerdict::kAccept:
      ::SetWindowTextW(LabeledEdit1, chosen.c_str());
      break;
    case BrowseVerdict::kRefuseRoot:
      services_.show_message(L"程序不能安装在根目录，请重新选择安装目录！");
      break;
  }
}

void TForm3::SpeedButton1Click() {
  // Works for both modes, since FormCreate puts the program folder into the field for an update.
  // The result is kept as ANSI, and the folder used below is converted back from it, so that the
  // worker and the later shortcuts work on the same spelling.
  install_dir = FixInstallDir(FromWide(WindowText(LabeledEdit1)), SystemAnsiCodePage());
  if (IsInstallDirTooShort(install_dir)) {
    services_.show_message(L"安装目录过短");
    return;
  }
  const std::wstring install_folder = AnsiToWide(install_dir);
  SweepTempFiles(install_folder);

  // The window owns the worker until it starts it; a worker that never
  // starts is discarded here.
  auto worker = std::make_unique<TDownLoadFileThread>(install_folder, handle_, true);
  // The callback holds `this`, so the window object must outlive the worker's calls.
  // prepare_worker runs after it and before the first download, and can therefore still replace
  // what is set here.
  worker->hitmessage = [this](const std::wstring& v) { ShowHitMessage(v); };
  if (services_.prepare_worker) services_.prepare_worker(*worker);

  const std::wstring local_copy = curdir + L"7z.dll";
  if (!FileExists(local_copy)) {
    // Called directly, before Start. The status is two letters and then the message: "OK" means
    // done, otherwise the rest from the third character is shown. A status shorter than two
    // characters would make substr throw.
    const std::wstring status = worker->downloadfile(L"7z.dll", local_copy);
    if (status.compare(0, 2, L"OK") != 0) {
      ShowHitMessage(status.substr(2));
      return;
    }
  }
  // A new install folder does not exist yet (the run makes it); make it now,
  // or the copy would fail and the installed program fetch 7z.dll again.
  const std::wstring install_copy = install_folder + L"7z.dll";
  if (!FileExists(install_copy)) {
    ForceDirectories(install_folder);
    ::CopyFileW(local_copy.c_str(), install_copy.c_str(), FALSE);
  }

  ::EnableWindow(SpeedButton1, FALSE);
  // The button is disabled first, so a second click cannot start another worker. After release()
  // the window keeps no pointer to this one.
  worker.release()->Start();
}

void TForm3::ShowHitMessage(const std::wstring& v) { services_.show_message(v); }

void TForm3::WMInstallProgress(WPARAM code, LPARAM number) {
  Application& app = Application::Instance();
  switch (code) {
    case 1:
      // An empty list announces -1; the bar keeps a maximum of at least its
      // minimum.
      ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, number < 0 ? 0 : number);
      ::SendMessageW(ProgressBar1, PBM_SETPOS, 1, 0);
      app.ProcessMessages();
      break;
    case 2:
      ::SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(number), 0);
      app.ProcessMessages();
      break;
    case 3: {
      // A range of nothing (0 to 0) would draw an empty bar; a completed run
      // shows a full one.
      const auto maximum = static_cast<int>(::SendMessageW(ProgressBar1, PBM_GETRANGE, FALSE, 0));
      if (maximum <= 0) ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 1);
      ::SendMessageW(ProgressBar1, PBM_SETPOS, maximum <= 0 ? 1 : static_cast<WPARAM>(maximum), 0);
      app.ProcessMessages();
      // These steps use the folder saved by SpeedButton1Click. Registration is launched and not
      // waited for, so its result is not known when the box appears; terminate comes last, after
      // the box.
      services_.create_shortcuts(L"Varnelo", L"Varnelo", AnsiToWide(install_dir + "Zolmar.exe"));
      RegisterProductDll(AnsiToWide(install_dir));
      services_.show_message(L"安装成功！");
      services_.terminate();
      break;
    }
    default:
      break;
  }
}

void TForm3::RegisterProductDll(const std::wstring& folder) {
  const std::wstring command =
      RegistrationCommand(SystemFolder(), folder, services_.is_windows_64bit());
  services_.launch(WideToAnsi(command));
}

LRESULT CALLBACK TForm3::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    // Set here as well because messages arrive before CreateWindowExW returns, and HandleMessage
    // passes handle_ on to DefWindowProcW.
    static_cast<TForm3*>(cs->lpCreateParams)->handle_ = hwnd;
  }
  auto* self = reinterpret_cast<TForm3*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, find no object yet.
  if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  // An exception must not cross into the system code that calls this procedure. If the handler
  // throws, `result` is still 0.
  Guarded([&] { result = self->HandleMessage(msg, wParam, lParam); });
  return result;
}

LRESULT TForm3::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      // The buttons are children of the panels, so their clicks go to the panels first and arrive
      // here as the panels pass them on.
      if (HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == kButton1Id) {
          Button1Click();
          return 0;
        }
        if (LOWORD(wParam) == kSpeedButton1Id) {
          SpeedButton1Click();
          return 0;
        }
      }
      break;
    case WM_INSTALLPROGRESS:
      if (wParam == 1 || wParam == 2 || wParam == 3) {
        WMInstallProgress(wParam, lParam);
        return 0;
      }
      if (wParam == 99) return 0;
      break;
    case WM_WORKERCALL:
      return RunWorkerCall(lParam);
    case WM_DPICHANGED: {
      // The new resolution must be stored before ApplyLayout and ResizeToClient read it. The
      // suggested rectangle settles the position; the size is then computed again from the layout.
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
      ::DestroyWindow(handle_);
      return 0;
    case WM_DESTROY:
      // Cleared so that the destructor does not destroy the window a second time.
      handle_ = nullptr;
      Application::Instance().Terminate();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(handle_, msg, wParam, lParam);
}

}  // namespace varnelo
