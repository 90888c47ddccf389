// The window under Wine: modes, layout, progress, completion order, runs
// against repositories of tests/worker/repo_fixture.py that meet a damaged
// 7z.dll or a small volume, an unattended run whose shortcuts cannot be
// made, and the shell integration routines.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archives/configured_library.h"
#include "archives/unpack_archive.h"
#include "installer/application.h"
#include "installer/run_failures.h"
#include "installer/run_log.h"
#include "installer/setup_window.h"
#include "installer/shell_integration.h"
#include "installer/unattended_run.h"
#include "installer/user_texts.h"
#include "installer/window_update_observer.h"
#include "platform/crypto/sha256_file.h"
#include "platform/file_system.h"
#include "platform/shell_folders.h"
#include "platform/system_error.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/test_files.h"
#include "update/update_worker.h"

namespace varnelo {
namespace {

// What the message loop would do with the messages waiting now: the worker
// posts its reports to the window.
void PumpWaitingMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[512] = {};
  ::GetWindowTextW(hwnd, buffer, 512);
  return buffer;
}

RECT RectInParent(HWND control) {
  RECT rc;
  ::GetWindowRect(control, &rc);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

const std::wstring kSevenZipDll = VARNELO_TEST_7Z_DLL_WINE;
const std::wstring kBuild = VARNELO_TEST_WINE_BINARY_DIR;
const std::wstring kFixtureFolder = kBuild + L"\\worker-repos\\";

// The loopback repository of a case of tests/worker/repo_fixture.py.
HostPort CaseRepository(const std::string& name) {
  std::istringstream ports(test::ReadFileBytes(kFixtureFolder + L"ports.txt"));
  std::string case_name;
  int port = 0;
  while (ports >> case_name >> port) {
    if (case_name == name) return {"127.0.0.1", static_cast<uint16_t>(port)};
  }
  throw std::runtime_error("no such repository case: " + name);
}

// Request paths the case's server saw, in order, but for the questions for
// the packs' index (these repositories have none: 404).
std::vector<std::string> ServedPaths(const std::string& name) {
  const std::wstring log_file = kFixtureFolder + L"cases\\" + AsciiToWide(name) + L".log";
  if (!FileExists(log_file)) return {};
  std::istringstream log(test::ReadFileBytes(log_file));
  std::vector<std::string> paths;
  std::string method, path;
  while (log >> method >> path) {
    if (!path.ends_with(".index")) paths.push_back(path);
  }
  return paths;
}

int Scaled(int value, int dpi) { return (value * dpi + 48) / 96; }

class InstallerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.SetMessageSinkForTesting(
        [this](const std::wstring& text) { events_.push_back(L"message " + text); });
  }

  // A window whose program folder is `folder`, with every outside effect
  // recorded in events_.
  // Runs go to `repository`; by default one that refuses connections, so a
  // run reports at once.
  std::unique_ptr<SetupWindow> MakeForm(const std::wstring& folder,
                                        HostPort repository = {"127.0.0.1", 1}) {
    SetupWindowServices services;
    services.create_shortcuts = [this](const std::wstring& name, const std::wstring& description,
                                       const std::wstring& target) {
      events_.push_back(L"shortcuts " + name + L"|" + description + L"|" + target);
      return shortcut_failure_;
    };
    services.is_windows_64bit = [] { return true; };
    services.launch = [this](const std::wstring& command) {
      events_.push_back(L"launch " + command);
    };
    services.end_program = [this] { events_.push_back(L"end program"); };
    services.record_installation = [this](const std::wstring& install_folder) {
      events_.push_back(L"record " + install_folder);
    };
    UpdateWorkerSettings runs;
    runs.repository = std::move(repository);
    auto form = std::make_unique<SetupWindow>(folder, std::move(runs), application_, services);
    EXPECT_TRUE(form->CreateAndShow(SW_SHOWNOACTIVATE));
    return form;
  }

  // Presses the start button as a click does.
  static void PressStart(SetupWindow& form) {
    ::SendMessageW(form.Handle(), WM_COMMAND,
                   MAKEWPARAM(::GetDlgCtrlID(form.start_button()), BN_CLICKED),
                   reinterpret_cast<LPARAM>(form.start_button()));
  }

  // The text of the first message box, once the window has shown one (a
  // run's report arrives through the window's thread).
  std::wstring WaitForMessage() {
    const ULONGLONG deadline = ::GetTickCount64() + 120000;
    for (;;) {
      for (const std::wstring& event : events_) {
        if (event.rfind(L"message ", 0) == 0) return event.substr(8);
      }
      if (::GetTickCount64() > deadline) return L"(no message)";
      PumpWaitingMessages();
      ::Sleep(20);
    }
  }

  Application application_;
  std::vector<std::wstring> events_;
  std::optional<ShortcutFailure> shortcut_failure_;  // what create_shortcuts answers
};

ShortcutFailure MakeShortcutFailure(ShortcutStep step, ShortcutPlace place, std::wstring path,
                                    uint32_t system_error) {
  ShortcutFailure failure;
  failure.step = step;
  failure.place = place;
  failure.path = std::move(path);
  failure.system_error = system_error;
  return failure;
}

TEST_F(InstallerWindow, InstallModeWithoutAKeptList) {
  test::TempFolder folder;
  ASSERT_EQ(CreateFolderTree(folder / L"log\\files.msgpack"), 0u);  // a folder does not count
  auto form = MakeForm(folder.path());
  EXPECT_TRUE(form->install_mode());
  EXPECT_EQ(TextOf(form->Handle()), L"Varnelo - 安装程序");
  EXPECT_EQ(application_.Title(), L"Varnelo - 安装程序");
  EXPECT_EQ(TextOf(form->start_button()), L"开始安装");
  EXPECT_EQ(TextOf(form->folder_edit()), L"C:\\Program Files\\Varnelo");
  EXPECT_EQ(TextOf(form->folder_label()), L"安装目录");
  EXPECT_EQ(TextOf(form->browse_button()), L"浏览");
  EXPECT_TRUE(::IsWindowVisible(form->folder_panel()));
  const int dpi = form->Dpi();
  RECT client;
  ::GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, Scaled(499, dpi));
  EXPECT_EQ(client.bottom, Scaled(238, dpi));
  EXPECT_EQ(RectInParent(form->run_panel()).top, Scaled(96, dpi));
  EXPECT_EQ(RectInParent(form->progress_bar()).left, Scaled(88, dpi));
  const LONG style = ::GetWindowLongW(form->Handle(), GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_NE(style & WS_SYSMENU, 0);
  EXPECT_NE(::GetWindowLongW(form->folder_edit(), GWL_STYLE) & ES_READONLY, 0);
}

TEST_F(InstallerWindow, UpdateModeWithAKeptList) {
  test::TempFolder folder;
  ASSERT_EQ(CreateFolderTree(folder / L"log"), 0u);
  test::WriteFileBytes(folder / L"log\\files.msgpack", "\x80");
  test::WriteFileBytes(folder / L"~Zd1.tmp", "left over");
  auto form = MakeForm(folder.path());
  EXPECT_FALSE(form->install_mode());
  EXPECT_EQ(TextOf(form->Handle()), L"Varnelo - 更新程序");
  EXPECT_EQ(TextOf(form->start_button()), L"开始更新");
  EXPECT_EQ(TextOf(form->folder_edit()), folder.path());
  EXPECT_FALSE(::IsWindowVisible(form->folder_panel()));
  const int dpi = form->Dpi();
  const RECT panel2 = RectInParent(form->run_panel());
  EXPECT_EQ(panel2.left, Scaled(24, dpi));
  EXPECT_EQ(panel2.top, Scaled(16, dpi));
  RECT client;
  ::GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.bottom, Scaled(238 - 73, dpi));
  EXPECT_FALSE(FileExists(folder / L"~Zd1.tmp"));  // swept at start-up
}

TEST_F(InstallerWindow, ProgressFollowsTheRunAndCompletesInOrder) {
  test::TempFolder folder;
  auto form = MakeForm(folder.path());
  form->set_install_folder(L"C:\\Program Files\\Varnelo\\");
  HWND bar = form->progress_bar();
  auto position = [&] { return static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0)); };
  auto maximum = [&] { return static_cast<int>(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0)); };

  ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 1, 4);
  EXPECT_EQ(maximum(), 4);
  EXPECT_EQ(position(), 1);
  ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 2, 0);
  EXPECT_EQ(position(), 0);  // back from 1 to 0
  ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 2, 2);
  EXPECT_EQ(position(), 2);
  ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 99, 0);
  ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 7, 3);
  EXPECT_EQ(position(), 2);
  EXPECT_TRUE(events_.empty());

  ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 3, 4);
  EXPECT_EQ(position(), 4);
  const std::wstring regsvr32 = WithTrailingBackslash(SystemFolder()) + L"regsvr32.exe";
  const std::vector<std::wstring> expected = {
      L"shortcuts Varnelo|Varnelo|C:\\Program Files\\Varnelo\\Zolmar.exe",
      L"launch \"" + regsvr32 + L"\" /s \"C:\\Program Files\\Varnelo\\zolmar64.dll\"",
      L"record C:\\Program Files\\Varnelo\\",
      L"message 安装成功！",
      L"end program",
  };
  EXPECT_EQ(events_, expected);
}

TEST_F(InstallerWindow, EmptyListBarStaysSaneAndCompletes) {
  test::TempFolder folder;
  auto form = MakeForm(folder.path());
  form->set_install_folder(L"D:\\App\\");
  HWND bar = form->progress_bar();
  ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 1, -1);
  const int low = static_cast<int>(::SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
  const int high = static_cast<int>(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  EXPECT_LE(low, high);
  ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 3, -1);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  ASSERT_EQ(events_.size(), 5u);
  EXPECT_EQ(events_[2], L"record D:\\App\\");
  EXPECT_EQ(events_[3], L"message 安装成功！");
}

// A shortcut that cannot be made, at any step, stops the completion: no
// registration, no entry, no "安装成功！", and the window stays; the box says
// what failed, in the system's words where it has a code.
TEST_F(InstallerWindow, ShortcutFailureStopsTheCompletion) {
  const std::wstring lnk = L"C:\\users\\测试\\Desktop\\Varnelo.lnk";
  const struct {
    ShortcutFailure failure;
    std::wstring message;
  } cases[] = {
      {MakeShortcutFailure(ShortcutStep::kLinkObject, ShortcutPlace::kDesktop, {},
                           ERROR_CLASS_DOES_NOT_EXIST),
       L"无法创建快捷方式对象"},
      {MakeShortcutFailure(ShortcutStep::kLinkFields, ShortcutPlace::kDesktop,
                           L"D:\\App\\Zolmar.exe", ERROR_INVALID_PARAMETER),
       L"无法设置快捷方式:D:\\App\\Zolmar.exe。" + SystemErrorText(ERROR_INVALID_PARAMETER)},
      {MakeShortcutFailure(ShortcutStep::kFolder, ShortcutPlace::kStartMenu, {},
                           ERROR_FILE_NOT_FOUND),
       L"找不到开始菜单文件夹。" + SystemErrorText(ERROR_FILE_NOT_FOUND)},
      {MakeShortcutFailure(ShortcutStep::kSave, ShortcutPlace::kDesktop, lnk, ERROR_ACCESS_DENIED),
       L"无法保存快捷方式:" + lnk + L"。" + SystemErrorText(ERROR_ACCESS_DENIED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.message));
    events_.clear();
    test::TempFolder folder;
    auto form = MakeForm(folder.path());
    form->set_install_folder(L"D:\\App\\");
    shortcut_failure_ = c.failure;
    ::SendMessageW(form->Handle(), WM_INSTALLPROGRESS, 3, 0);
    const std::vector<std::wstring> expected = {L"shortcuts Varnelo|Varnelo|D:\\App\\Zolmar.exe",
                                                L"message " + c.message};
    EXPECT_EQ(events_, expected);
    EXPECT_TRUE(::IsWindow(form->Handle()));
  }
}

TEST_F(InstallerWindow, StartRefusesAShortFolder) {
  test::TempFolder folder;
  auto form = MakeForm(folder.path());
  ::SetWindowTextW(form->folder_edit(), L"C:");
  ::SendMessageW(form->Handle(), WM_COMMAND,
                 MAKEWPARAM(::GetDlgCtrlID(form->start_button()), BN_CLICKED),
                 reinterpret_cast<LPARAM>(form->start_button()));
  EXPECT_EQ(events_, std::vector<std::wstring>{L"message 安装目录过短"});
  EXPECT_EQ(form->install_folder(), L"C:\\");
  EXPECT_TRUE(::IsWindowEnabled(form->start_button()));
}

TEST_F(InstallerWindow, StartCopies7zDllIntoANewInstallFolder) {
  test::TempFolder program;
  test::TempFolder parent;
  ASSERT_TRUE(::CopyFileW(kSevenZipDll.c_str(), (program / L"7z.dll").c_str(), FALSE));
  const std::wstring install = parent / L"新目录\\Varnelo";
  auto form = MakeForm(program.path());
  ::SetWindowTextW(form->folder_edit(), install.c_str());
  form->OnStartClicked();
  EXPECT_EQ(form->install_folder(), install + L"\\");
  EXPECT_FALSE(::IsWindowEnabled(form->start_button()));
  // No folder can be chosen while a run goes.
  EXPECT_FALSE(::IsWindowEnabled(form->browse_button()));
  // The run's report arrives through the window's thread; its first step,
  // on the worker, copied 7z.dll.
  const ULONGLONG deadline = ::GetTickCount64() + 30000;
  while (events_.empty() && ::GetTickCount64() < deadline) {
    PumpWaitingMessages();
    ::Sleep(20);
  }
  EXPECT_EQ(test::ReadFileBytes(install + L"\\7z.dll"), test::ReadFileBytes(kSevenZipDll));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].rfind(L"message 返回错误：Socket Error # 10061\r\n", 0), 0u)
      << WideToUtf8(events_[0]);
  // The run is over: both buttons are back.
  EXPECT_FALSE(form->RunGoing());
  EXPECT_TRUE(::IsWindowEnabled(form->start_button()));
  EXPECT_TRUE(::IsWindowEnabled(form->browse_button()));
}

// A close while the run waits on the network (here for 7z.dll, from a host
// that takes the connection and never answers) is answered at once: the
// window asks the worker to stop and stays, disabled, until the worker
// reports its end, then goes without a box; nothing half-fetched stays.
TEST_F(InstallerWindow, ACloseDuringARunIsAnsweredAtOnceAndEndsTheRun) {
  WSADATA wsa{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  test::TempFolder program;  // no 7z.dll: the run's first step fetches it
  test::TempFolder parent;
  auto form = MakeForm(program.path(), {"127.0.0.1", ::ntohs(address.sin_port)});
  ::SetWindowTextW(form->folder_edit(), (parent / L"Varnelo").c_str());
  PressStart(*form);
  // The worker's request for 7z.dll is waiting in the listener's queue.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  timeval patience{30, 0};
  ASSERT_EQ(::select(0, &readable, nullptr, nullptr, &patience), 1);

  const HWND window = form->Handle();
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_FALSE(::IsWindowEnabled(window));
  const ULONGLONG deadline = ::GetTickCount64() + 30000;
  while (::IsWindow(window) && ::GetTickCount64() < deadline) {
    PumpWaitingMessages();
    ::Sleep(10);
  }
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_TRUE(events_.empty()) << WideToUtf8(events_.empty() ? L"" : events_[0]);
  EXPECT_EQ(test::ListFolder(program.path()), L"");
  ::closesocket(listener);
  ::WSACleanup();
}

// A 7z.dll beside the program that is not the one the program is built for
// is fetched again before the run and renamed into place only once its
// SHA-256 holds; a wrong one served is refused, deleted, and leaves the
// damaged copy and a start button that can be pressed again.
TEST_F(InstallerWindow, ADamaged7zDllIsFetchedAgainBeforeTheRun) {
  const std::string good = test::ReadFileBytes(kSevenZipDll);
  const std::string truncated = good.substr(0, good.size() / 3);
  const struct {
    const char* repository;
    std::wstring message;
    std::string library_after;
    std::vector<std::string> requests;  // after the 7z.dll
    bool start_enabled_after;           // a completed run ends the program instead
  } cases[] = {
      {"library", L"安装成功！", good, {"/upload/ZOLMAR/bG9nXGZpbGVzLm1zZ3BhY2s("}, false},
      {"badlibrary", L"7z.dll 校验失败！", truncated, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository);
    events_.clear();
    test::TempFolder folder;  // the installed program, in update mode
    ASSERT_EQ(CreateFolderTree(folder / L"log"), 0u);
    test::WriteFileBytes(folder / L"log\\files.msgpack", "\x80");
    test::WriteFileBytes(folder / L"7z.dll", truncated);
    const size_t served_before = ServedPaths(c.repository).size();
    auto form = MakeForm(folder.path(), CaseRepository(c.repository));
    ASSERT_FALSE(form->install_mode());
    PressStart(*form);
    EXPECT_EQ(WaitForMessage(), c.message);

    std::vector<std::string> served = ServedPaths(c.repository);
    served.erase(served.begin(), served.begin() + static_cast<std::ptrdiff_t>(served_before));
    std::vector<std::string> expected{"/upload/ZOLMAR/7z.dll"};
    expected.insert(expected.end(), c.requests.begin(), c.requests.end());
    EXPECT_EQ(served, expected);
    const SevenZipLibrary library = ConfiguredSevenZipLibrary(folder.path());
    EXPECT_EQ(
        SameSha256Hex(Sha256HexOfPath(library.path).value_or(""), library.expected_sha256_hex),
        c.library_after == good);
    EXPECT_TRUE(test::ReadFileBytes(library.path) == c.library_after);
    EXPECT_FALSE(test::PathExists(folder / L"7z.dll.new"));
    // A completed run keeps its record of the installed files beside the list.
    EXPECT_EQ(test::ListFolder(folder / L"log"),
              c.start_enabled_after ? L"files.msgpack" : L"files.msgpack|files.state");
    EXPECT_EQ(::IsWindowEnabled(form->start_button()) != FALSE, c.start_enabled_after);
  }
}

// On a volume of 96 MiB, a file of 40 MiB would leave less than the reserve
// of 64 MiB free: the run stops with a text, whether the fetch of its
// archive (random bytes, stored) or its unpacking (zeros, a small archive)
// meets the bound, and leaves nothing in the working folder.
TEST_F(InstallerWindow, ARunStopsBeforeTheFreeSpaceReserve) {
  const std::wstring skip = kBuild + L"\\small-volume.skip";
  if (test::PathExists(skip)) {
    GTEST_SKIP() << "no small volume: " << test::ReadFileBytes(skip);
  }
  ULARGE_INTEGER total{};
  ASSERT_TRUE(::GetDiskFreeSpaceExW(L"S:\\", nullptr, &total, nullptr))
      << "drive S: (tests/win/small_volume.sh) is missing";
  ASSERT_LE(total.QuadPart, 100ull << 20) << "S: is not the small volume";
  const std::wstring install = L"S:\\Varnelo";
  for (const char* repository : {"bigzeros", "bigrandom"}) {
    SCOPED_TRACE(repository);
    events_.clear();
    test::RemoveTree(install);
    test::TempFolder program;
    ASSERT_TRUE(::CopyFileW(kSevenZipDll.c_str(), (program / L"7z.dll").c_str(), FALSE));
    auto form = MakeForm(program.path(), CaseRepository(repository));
    ASSERT_TRUE(form->install_mode());
    ::SetWindowTextW(form->folder_edit(), install.c_str());
    PressStart(*form);
    EXPECT_EQ(WaitForMessage(), L"磁盘空间不足，已停止安装:big.bin");
    EXPECT_EQ(test::ListFolder(install + L"\\log"), L"");
    EXPECT_EQ(test::ListFolder(install), L"7z.dll|log");
    EXPECT_TRUE(::IsWindowEnabled(form->start_button()));
  }
  test::RemoveTree(install);
}

// An update whose new file fills the small volume while it is staged: the
// run stops as a first install would, and the installed release is as it was.
TEST_F(InstallerWindow, AnUpdateThatFillsTheDiskWhileStagingChangesNothingInstalled) {
  const std::wstring skip = kBuild + L"\\small-volume.skip";
  if (test::PathExists(skip)) {
    GTEST_SKIP() << "no small volume: " << test::ReadFileBytes(skip);
  }
  const std::wstring install = L"S:\\Varnelo\\";
  test::RemoveTree(install);
  {
    test::TempFolder program;
    ASSERT_TRUE(::CopyFileW(kSevenZipDll.c_str(), (program / L"7z.dll").c_str(), FALSE));
    auto form = MakeForm(program.path(), CaseRepository("v1"));
    ::SetWindowTextW(form->folder_edit(), install.c_str());
    PressStart(*form);
    ASSERT_EQ(WaitForMessage(), L"安装成功！");
  }
  const std::map<std::wstring, std::string> release1 = test::InstalledProductFiles(install);
  ASSERT_TRUE(release1.count(L"Zolmar.exe"));
  for (const char* repository : {"bigzeros", "bigrandom"}) {
    SCOPED_TRACE(repository);
    events_.clear();
    auto form = MakeForm(install, CaseRepository(repository));
    ASSERT_FALSE(form->install_mode());
    PressStart(*form);
    EXPECT_EQ(WaitForMessage(), L"磁盘空间不足，已停止安装:big.bin");
    EXPECT_EQ(test::InstalledProductFiles(install), release1);
    EXPECT_EQ(test::ListFolder(install + L"log"), L"files.msgpack|files.state");
  }
  test::RemoveTree(install);
}

// An unattended first install of a repository case into "<parent>\静默 安装",
// logged to "<parent>\静默.log", by a program whose folder holds 7z.dll.
struct UnattendedInstall {
  explicit UnattendedInstall(const char* repository_case) {
    line.silent = true;
    line.install_folder = FromWide(install);
    runs.repository = CaseRepository(repository_case);
    ready = ::CopyFileW(kSevenZipDll.c_str(), (program / L"7z.dll").c_str(), FALSE) != FALSE &&
            log.Open(log_file) == 0;
  }
  ExitCode Run(const CompletionServices& completion) {
    return RunUnattended(program.path(), line, runs, L"C:\\nowhere", log, completion);
  }
  std::string Logged() const { return test::ReadFileBytes(log_file); }

  test::TempFolder program;
  test::TempFolder parent;
  const std::wstring install = parent / L"静默 安装";
  const std::wstring log_file = parent / L"静默.log";
  CommandLine line;
  UpdateWorkerSettings runs;
  RunLog log;
  bool ready = false;
};

// An unattended run whose files are all in place but whose shortcut cannot
// be saved (a folder stands where the desktop's goes): the log says so in
// the system's words and claims no shortcut, nothing is registered and no
// entry written, and the exit code is 1.
TEST(UnattendedRun, AShortcutThatCannotBeMadeEndsTheRun) {
  Application application;  // COM for the shell's link object
  UnattendedInstall run("v1");
  ASSERT_TRUE(run.ready);
  const std::wstring& install = run.install;
  const std::wstring lnk = ShellFolderPathOf(ShellFolder::kDesktop) + L"\\Varnelo.lnk";
  const std::wstring start_menu_lnk = ShellFolderPathOf(ShellFolder::kStartMenu) + L"\\Varnelo.lnk";
  // The shortcuts of an earlier run of the product in this prefix wait aside.
  const std::wstring aside = run.parent / L"Varnelo.lnk.aside";
  const bool had_shortcut = ::MoveFileW(lnk.c_str(), aside.c_str()) != FALSE;
  const bool had_start_menu_shortcut = test::PathExists(start_menu_lnk);
  ASSERT_TRUE(::CreateDirectoryW(lnk.c_str(), nullptr));

  std::vector<std::wstring> steps;
  CompletionServices completion = UnattendedCompletionServices(run.log);
  completion.register_component = [&](const std::wstring& command) {
    steps.push_back(L"register " + command);
  };
  completion.record_installation = [&](const std::wstring& folder) {
    steps.push_back(L"record " + folder);
  };
  const ExitCode code = run.Run(completion);
  ::RemoveDirectoryW(lnk.c_str());
  if (had_shortcut) ::MoveFileW(aside.c_str(), lnk.c_str());

  EXPECT_EQ(code, ExitCode::kUnexpected);
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(test::PathExists(install + L"\\Zolmar.exe"));
  const std::string logged = run.Logged();
  const std::string said =
      WideToUtf8(L"无法保存快捷方式:" + lnk + L"。" + SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_NE(logged.find(" " + said + "\r\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(WideToUtf8(L"已创建快捷方式")), std::string::npos) << logged;
  EXPECT_EQ(logged.find(WideToUtf8(L"安装成功！")), std::string::npos) << logged;
  EXPECT_NE(logged.find(WideToUtf8(L"退出代码 1\r\n")), std::string::npos) << logged;
  // The desktop's comes first: the Start Menu's was not made either.
  EXPECT_EQ(test::PathExists(start_menu_lnk), had_start_menu_shortcut);
}

// A completion step that throws: the log says the generic words where a box
// would, and the exception's own text only on the line after them, then the
// exit code 1.
TEST(UnattendedRun, AnExceptionsTextGoesToTheLogAloneAfterTheGenericWords) {
  Application application;
  UnattendedInstall run("v1");
  ASSERT_TRUE(run.ready);
  CompletionServices completion = UnattendedCompletionServices(run.log);
  completion.create_shortcuts = [](const std::wstring&, const std::wstring&,
                                   const std::wstring&) -> std::optional<ShortcutFailure> {
    throw std::runtime_error("Content-Range bytes 5-9/10");
  };
  completion.register_component = [](const std::wstring&) {};
  completion.record_installation = [](const std::wstring&) {};
  const ExitCode code = run.Run(completion);

  EXPECT_EQ(code, ExitCode::kUnexpected);
  const std::string logged = run.Logged();
  const size_t said = logged.find(WideToUtf8(L" 安装出错:未知错误\r\n"));
  const size_t details = logged.find(WideToUtf8(L" 详细信息：Content-Range bytes 5-9/10\r\n"));
  const size_t exit_line = logged.find(WideToUtf8(L"退出代码 1\r\n"));
  ASSERT_NE(said, std::string::npos) << logged;
  ASSERT_NE(details, std::string::npos) << logged;
  ASSERT_NE(exit_line, std::string::npos) << logged;
  EXPECT_LT(said, details);
  EXPECT_LT(details, exit_line);
  // The exception's words are on that line alone.
  EXPECT_EQ(logged.find("Content-Range"), logged.rfind("Content-Range")) << logged;
}

// A packs' index the run refuses: the log gives the box's words, then which
// check refused the index, then the exit code 5.
TEST(UnattendedRun, ARefusedIndexIsLoggedWithItsReason) {
  UnattendedInstall run("packs3anotherlist");
  ASSERT_TRUE(run.ready);
  const ExitCode code = run.Run(UnattendedCompletionServices(run.log));
  EXPECT_EQ(code, ExitCode::kList);
  const std::string logged = run.Logged();
  const size_t said = logged.find(WideToUtf8(L" 文件包索引无效！\r\n"));
  const size_t why = logged.find(WideToUtf8(L" 详细信息：the index of another list, SHA-256 "));
  const size_t exit_line = logged.find(WideToUtf8(L"退出代码 5\r\n"));
  ASSERT_NE(said, std::string::npos) << logged;
  ASSERT_NE(why, std::string::npos) << logged;
  ASSERT_NE(exit_line, std::string::npos) << logged;
  EXPECT_LT(said, why);
  EXPECT_LT(why, exit_line);
}

// An error that escapes a window's handler shows the generic words in the
// box, never the exception's own text, whatever was thrown.
TEST(Application, AnEscapedErrorShowsTheGenericWords) {
  Application application;
  std::vector<std::wstring> shown;
  application.SetMessageSinkForTesting(
      [&shown](const std::wstring& text) { shown.push_back(text); });
  Guarded(application, [] { throw std::runtime_error("Content-Range bytes 5-9/10"); });
  Guarded(application, [] { throw std::bad_alloc(); });
  Guarded(application, [] { throw 7; });
  EXPECT_EQ(shown, (std::vector<std::wstring>(3, kUnexpectedFailureText)));
}

// The words the user reads for each kind of failure, byte for byte; the
// engine's tests check only the kinds.
TEST(RunMessages, EachFailureHasItsText) {
  const auto transfer = [](TransferError error, std::u16string status_line = {},
                           int socket_error = 0) {
    RunFailure f = Failure(RunError::kFetch, L"图片\\标志.png");
    f.transfer = {error, std::move(status_line), socket_error};
    return f;
  };
  const auto unreadable = [](FileListProblem problem, uint64_t offset = 0, uint8_t byte = 0) {
    RunFailure f = Failure(RunError::kListUnreadable);
    f.list_problem = problem;
    f.list_offset = offset;
    f.list_byte = byte;
    return f;
  };
  const auto not_messagepack = [](MsgPackError error, uint64_t offset = 0, uint8_t byte = 0) {
    RunFailure f = Failure(RunError::kListUnreadable);
    f.list_problem = FileListProblem::kMessagePack;
    f.list_msgpack_error = error;
    f.list_offset = offset;
    f.list_byte = byte;
    return f;
  };
  const struct {
    RunFailure failure;
    std::wstring text;
  } cases[] = {
      {transfer(TransferError::kStatus, u"HTTP/1.1 404 Not Found"),
       L"返回错误：HTTP/1.1 404 Not Found 图片\\标志.png"},
      {transfer(TransferError::kSocket, {}, 10061),
       L"返回错误：Socket Error # 10061\r\nConnection refused. 图片\\标志.png"},
      {transfer(TransferError::kReadTimedOut), L"返回错误：Read timed out. 图片\\标志.png"},
      {transfer(TransferError::kConnectionClosed),
       L"返回错误：Connection Closed Gracefully. 图片\\标志.png"},
      {not_messagepack(MsgPackError::kReservedType), L"解析列表文件错误！保留的类型"},
      {not_messagepack(MsgPackError::kInvalidUtf8, 0, 128),
       L"解析列表文件错误！无效的UTF8字符:128"},
      {not_messagepack(MsgPackError::kTruncated, 65),
       L"解析列表文件错误！MessagePack数据不完整:读取偏移65处的元素时数据不足"},
      {not_messagepack(MsgPackError::kTooManyElements, 9),
       L"解析列表文件错误！MessagePack元素超过1000000个:偏移9"},
      {not_messagepack(MsgPackError::kTooDeep, 512),
       L"解析列表文件错误！MessagePack嵌套层数超过512:偏移512"},
      {unreadable(FileListProblem::kNoFiles), L"解析列表文件错误！列表中没有files项"},
      {unreadable(FileListProblem::kFilesNotMap), L"解析列表文件错误！列表的files项不是映射"},
      {[&] {
         RunFailure f = unreadable(FileListProblem::kValueNotText);
         f.path = L"图片\\标志.png";
         return f;
       }(),
       L"解析列表文件错误！列表中图片\\标志.png的MD5值不是字符串"},
      {Failure(RunError::kUnsafePath, L"aux.txt", L"a device name"),
       L"文件路径不合法，已停止安装:aux.txt"},
      {Failure(RunError::kUnpack, L"keep.txt"), L"解压文件失败:keep.txt"},
      {Failure(RunError::kDigestMismatch, L"a.txt"), L"检查MD5失败:a.txt"},
      {Failure(RunError::kListSignature), L"列表文件签名无效！"},
      {Failure(RunError::kListRollback), L"列表文件早于已安装的版本！"},
      {Failure(RunError::kLocalFile, L"C:\\x\\y", {}, ERROR_PATH_NOT_FOUND),
       L"无法写入文件:C:\\x\\y。" + SystemErrorText(ERROR_PATH_NOT_FOUND)},
      {Failure(RunError::kCancelled), L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.failure));
    EXPECT_EQ(RunFailureText(c.failure, SystemErrorText(c.failure.system_error)), c.text);
  }
}

TEST(ShellIntegration, Windows64BitAnswers) {
  struct Case {
    bool has_is_wow64, is_wow64, has_native_info;
    WORD architecture;
    bool answer;
  };
  const Case cases[] = {
      {false, false, true, PROCESSOR_ARCHITECTURE_AMD64, false},  // no IsWow64Process
      {true, false, true, PROCESSOR_ARCHITECTURE_AMD64, false},   // 32-bit Windows
      {true, true, false, PROCESSOR_ARCHITECTURE_AMD64, false},   // no GetNativeSystemInfo
      {true, true, true, PROCESSOR_ARCHITECTURE_AMD64, true},
      {true, true, true, PROCESSOR_ARCHITECTURE_IA64, true},
      {true, true, true, 12 /* ARM64 */, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideWindows64Bit(c.has_is_wow64, c.is_wow64, c.has_native_info, c.architecture),
              c.answer);
  }
  // The test machines are 64-bit Windows (an x64 Wine prefix): the x86-64
  // build runs there natively, the i686 build under WOW64, and both report
  // 64-bit Windows.
  if constexpr (sizeof(void*) == 4) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
    EXPECT_TRUE(wow64) << "the i686 build is expected to run under WOW64 here";
  }
  EXPECT_TRUE(IsWindows64Bit());
}

// Registering (install, update) and unregistering (uninstall) name the same
// component by the same path; only the switch differs.
TEST(ShellIntegration, RegistrationCommandQuotesTheWholePath) {
  const struct {
    Registration registration;
    const wchar_t* system_folder;
    const wchar_t* folder;
    bool windows_64bit;
    const wchar_t* command;
  } cases[] = {
      {Registration::kRegister, L"C:\\windows\\system32", L"C:\\Program Files\\Varnelo\\", false,
       L"\"C:\\windows\\system32\\regsvr32.exe\" /s \"C:\\Program Files\\Varnelo\\zolmar32.dll\""},
      {Registration::kRegister, L"C:\\windows\\system32\\", L"D:\\安装 目录\\", true,
       L"\"C:\\windows\\system32\\regsvr32.exe\" /s \"D:\\安装 目录\\zolmar64.dll\""},
      {Registration::kUnregister, L"C:\\windows\\system32", L"D:\\安装 目录\\", true,
       L"\"C:\\windows\\system32\\regsvr32.exe\" /u /s \"D:\\安装 目录\\zolmar64.dll\""},
      {Registration::kUnregister, L"C:\\windows\\syswow64\\", L"C:\\Varnelo\\", false,
       L"\"C:\\windows\\syswow64\\regsvr32.exe\" /u /s \"C:\\Varnelo\\zolmar32.dll\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.command));
    EXPECT_EQ(RegistrationCommand(c.registration, c.system_folder, c.folder, c.windows_64bit),
              c.command);
    EXPECT_EQ(ComponentPath(c.folder, c.windows_64bit),
              std::wstring(c.folder) + (c.windows_64bit ? L"zolmar64.dll" : L"zolmar32.dll"));
  }
}

TEST(ShellIntegration, ShortcutsOnTheDesktopAndInTheStartMenu) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  test::TempFolder install;
  test::WriteFileBytes(install / L"Zolmar.exe", "MZ");
  const std::wstring desktop = ShellFolderPathOf(ShellFolder::kDesktop);
  const std::wstring start_menu = ShellFolderPathOf(ShellFolder::kStartMenu);
  ASSERT_FALSE(desktop.empty());
  ASSERT_FALSE(start_menu.empty());
  const std::wstring name = L"Varnelo测试";
  // An existing shortcut of that name is replaced.
  test::WriteFileBytes(desktop + L"\\" + name + L".lnk", "old");
  EXPECT_EQ(CreateShortcuts(name, L"Varnelo", install / L"Zolmar.exe"), std::nullopt);
  for (const std::wstring& folder : {desktop, start_menu}) {
    const std::wstring file = folder + L"\\" + name + L".lnk";
    SCOPED_TRACE(WideToUtf8(file));
    const e2e::ShortcutFields fields = e2e::ReadShortcut(file).value_or(e2e::ShortcutFields{});
    EXPECT_EQ(fields.target, install / L"Zolmar.exe");
    EXPECT_EQ(fields.working_directory, install.path());
    EXPECT_EQ(fields.description, L"Varnelo");
    ::DeleteFileW(file.c_str());
  }
  ::CoUninitialize();
}

// A folder where the desktop's shortcut file would go: Save fails, and
// nothing more is made.
TEST(ShellIntegration, AShortcutThatCannotBeSavedIsAFailure) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  test::TempFolder install;
  const std::wstring name = L"Varnelo测试失败";
  const std::wstring blocked = ShellFolderPathOf(ShellFolder::kDesktop) + L"\\" + name + L".lnk";
  const std::wstring start_menu_lnk =
      ShellFolderPathOf(ShellFolder::kStartMenu) + L"\\" + name + L".lnk";
  ::DeleteFileW(start_menu_lnk.c_str());  // left by a run that stopped halfway
  ASSERT_TRUE(::CreateDirectoryW(blocked.c_str(), nullptr));
  const std::optional<ShortcutFailure> failure =
      CreateShortcuts(name, L"Varnelo", install / L"Zolmar.exe");
  ::RemoveDirectoryW(blocked.c_str());
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, ShortcutStep::kSave);
  EXPECT_EQ(failure->place, ShortcutPlace::kDesktop);
  EXPECT_EQ(failure->path, blocked);
  EXPECT_NE(failure->system_error, 0u);
  EXPECT_FALSE(test::PathExists(start_menu_lnk));
  ::DeleteFileW(start_menu_lnk.c_str());
  ::CoUninitialize();
}

TEST(ShellIntegration, DesktopDirectoryIsNamed) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const std::wstring desktop = ShellFolderPathOf(ShellFolder::kDesktop);
  EXPECT_FALSE(desktop.empty());
  EXPECT_TRUE(DirectoryExists(desktop));
  ::CoUninitialize();
}

}  // namespace
}  // namespace varnelo
