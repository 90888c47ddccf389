// VarneloSetup.exe where Windows would refuse an unelevated program: the
// Program Files folder closed, and an installation whose folders this
// process may not change. Wine lets any program write anywhere, so
// tests/e2e/locked_folders_e2e.sh closes the folders between the phases
// (chattr +i on their Unix folders, which Wine answers with "access denied")
// and runs each suite below with its gtest filter:
//   ProgramFilesClosed   the prefix's Program Files folder closed
//   LockedInstallation   InstallsToBeLocked first, then the installation's
//                        folders closed, then RefusesAtOnce
// Each phase checks that the world is as it expects and skips otherwise.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <map>
#include <string>

#include "installer/exit_codes.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "tests/e2e/e2e_world.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/test_files.h"

namespace varnelo::e2e {
namespace {

// Where the locked installation's phases install (the script locks the
// folders below it).
const std::wstring kLockedParent = kWorld + L"locked-installation\\";
const std::wstring kLockedInstall = kLockedParent + L"Varnelo 安装";
const std::wstring kUpdateNeedsAdministrator =
    L"更新需要管理员权限：请右键单击 VarneloSetup.exe，选择“以管理员身份运行”。";

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  ::CoTaskMemFree(path);
  return result;
}

// The user's own programs folder: FOLDERID_UserProgramFiles, which Windows 7
// and later put at %LOCALAPPDATA%\Programs (Wine knows only the latter).
std::wstring UserProgramsFolder() {
  const std::wstring known = KnownFolder(FOLDERID_UserProgramFiles);
  return known.empty() ? KnownFolder(FOLDERID_LocalAppData) + L"\\Programs" : known;
}

// Whether this process may create a folder in `parent`; leaves nothing.
bool MayCreateFolderIn(const std::wstring& parent) {
  const std::wstring probe = parent + L"\\varnelo-e2e-probe";
  if (!::CreateDirectoryW(probe.c_str(), nullptr)) return ::GetLastError() == ERROR_ALREADY_EXISTS;
  ::RemoveDirectoryW(probe.c_str());
  return true;
}

// Every file below `folder` with its bytes.
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  for (const std::wstring& path : test::FilePathsBelow(folder)) {
    files[path] = test::ReadFileBytes(folder + L"\\" + path);
  }
  return files;
}

struct Window {
  DrivenProcess process;
  HWND window = nullptr;
  HWND start = nullptr;
  HWND edit = nullptr;
};

Window Start(const std::wstring& exe, const std::wstring& caption) {
  Window w{DrivenProcess::Launch(exe)};
  w.window = WaitForTopWindow(w.process.id(), L"VarneloSetupWindow", caption, 30000);
  if (w.window == nullptr) return w;
  w.edit = FindControl(w.window, L"Edit");
  w.start = FindControl(w.window, L"Button",
                        caption == L"Varnelo - 更新程序" ? L"开始更新" : L"开始安装");
  return w;
}

// Presses start and returns the text of the box the run ends with, after
// answering it; the program's exit code in `exit_code`.
std::wstring PressAndFinish(Window& w, std::optional<DWORD>& exit_code) {
  Press(w.start);
  const std::optional<MessageBoxSeen> box = WaitForMessageBox(w.process.id(), kRunTimeout);
  if (!box) return L"(no box)";
  CloseMessageBox(*box);
  exit_code = w.process.WaitForExit(20000);
  return box->text;
}

class ProgramFilesClosed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void SetUp() override {
    if (MayCreateFolderIn(KnownFolder(FOLDERID_ProgramFiles))) {
      GTEST_SKIP() << "Program Files is open: run through tests/e2e/locked_folders_e2e.sh";
    }
    ServeVersion(L"v1");
    Forget();
  }
  void TearDown() override {
    Forget();
    ServeVersion(L"v1");
  }
  // No installation of an earlier run in the user's programs folder.
  void Forget() {
    test::RemoveTree(install_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kEntryKey.c_str());
    test::RemoveComponentRegistration();
  }

  const std::wstring install_ = UserProgramsFolder() + L"\\Varnelo";
};

// A user keeps every default and presses 开始安装: the product goes to the
// user's own programs folder, everything names it, and the installed copy
// later starts in update mode and updates. /S without /D= does the same.
TEST_F(ProgramFilesClosed, TheDefaultsInstallForTheUserAndUpdateThere) {
  test::TempFolder download;
  const std::wstring exe = download / L"VarneloSetup.exe";
  ASSERT_TRUE(::CopyFileW(kSetupExe.c_str(), exe.c_str(), FALSE));

  Window w = Start(exe, L"Varnelo - 安装程序");
  ASSERT_NE(w.window, nullptr);
  EXPECT_EQ(TextOf(w.edit), install_);
  SaveScreenshot(w.window, kScreenshots + L"per-user-default.png");
  std::optional<DWORD> exit_code;
  EXPECT_EQ(PressAndFinish(w, exit_code), L"安装成功！");
  EXPECT_EQ(exit_code, std::optional<DWORD>(0));

  const std::wstring product = kWorld + L"product-v1\\";
  for (const wchar_t* file : {L"Zolmar.exe", L"zolmar64.dll", L"VarneloSetup.exe", L"说明.txt"}) {
    SCOPED_TRACE(WideToUtf8(file));
    EXPECT_EQ(test::ReadFileBytes(install_ + L"\\" + file), test::ReadFileBytes(product + file));
  }
  EXPECT_EQ(UserText(kEntryKey, L"InstallLocation"), install_);
  EXPECT_EQ(UserText(kEntryKey, L"UninstallString"),
            L"\"" + install_ + L"\\VarneloSetup.exe\" /uninstall");
  for (const wchar_t* folder : {L"Desktop", L"Start Menu"}) {
    const std::wstring lnk = ShellFolder(folder) + L"\\Varnelo.lnk";
    EXPECT_EQ(ReadShortcut(lnk).value_or(ShortcutFields{}).target, install_ + L"\\Zolmar.exe")
        << WideToUtf8(lnk);
  }
  EXPECT_TRUE(
      WaitUntil([&] { return test::RegisteredComponent() == install_ + L"\\zolmar64.dll"; }, 30000))
      << WideToUtf8(test::RegisteredComponent());

  // The installed copy is in update mode there, and updates.
  ServeVersion(L"v2");
  Window u = Start(install_ + L"\\VarneloSetup.exe", L"Varnelo - 更新程序");
  ASSERT_NE(u.window, nullptr);
  exit_code.reset();
  EXPECT_EQ(PressAndFinish(u, exit_code), L"安装成功！");
  EXPECT_EQ(exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(test::ReadFileBytes(install_ + L"\\说明.txt"),
            test::ReadFileBytes(kWorld + L"product-v2\\说明.txt"));

  // Gone again, quietly; then /S without /D= takes the same folder.
  Finished run = RunQuietly(install_ + L"\\VarneloSetup.exe", L"/uninstall /S");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(0));
  EXPECT_FALSE(UserKeyExists(kEntryKey));
  for (int i = 0; i < 100 && test::PathExists(install_ + L"\\Zolmar.exe"); ++i) ::Sleep(100);
  ServeVersion(L"v1");
  run = RunQuietly(exe, L"/S");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(0));
  EXPECT_FALSE(run.showed_a_window);
  EXPECT_EQ(test::ReadFileBytes(install_ + L"\\说明.txt"), test::ReadFileBytes(product + L"说明.txt"));
  EXPECT_EQ(UserText(kEntryKey, L"InstallLocation"), install_);
}

class LockedInstallation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void SetUp() override { ServeVersion(L"v1"); }
  void TearDown() override { ServeVersion(L"v1"); }
};

// The first phase: an installation in a folder of the world's, which the
// script then closes.
TEST_F(LockedInstallation, InstallsToBeLocked) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kEntryKey.c_str());
  test::RemoveComponentRegistration();
  test::RemoveTree(kLockedParent);
  ASSERT_EQ(CreateFolderTree(kLockedParent), 0u);
  test::TempFolder download;
  const std::wstring exe = download / L"VarneloSetup.exe";
  ASSERT_TRUE(::CopyFileW(kSetupExe.c_str(), exe.c_str(), FALSE));
  const Finished run = RunQuietly(exe, L"/S /D=" + kLockedInstall);
  ASSERT_EQ(run.exit_code, std::optional<DWORD>(0));
}

// The second phase, with the installation's folders closed: an update, by
// window or /S, and an uninstall are refused before anything is fetched or
// changed, with what to do instead.
TEST_F(LockedInstallation, RefusesAtOnce) {
  const std::wstring exe = kLockedInstall + L"\\VarneloSetup.exe";
  ASSERT_TRUE(FileExists(exe)) << "run InstallsToBeLocked first";
  if (MayCreateFolderIn(kLockedInstall)) {
    GTEST_SKIP() << "the installation is open: run through tests/e2e/locked_folders_e2e.sh";
  }
  ServeVersion(L"v2");
  const std::map<std::wstring, std::string> before = Snapshot(kLockedInstall);
  ASSERT_FALSE(before.empty());
  const size_t requests_before = AccessLogRequests().size();
  test::TempFolder logs;

  // /S says it in the log and in exit code 4.
  const std::wstring update_log = logs / L"update.log";
  Finished run = RunQuietly(exe, L"/S /LOG=\"" + update_log + L"\"");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(static_cast<DWORD>(ExitCode::kFolder)));
  EXPECT_FALSE(run.showed_a_window);
  const std::string logged = test::ReadFileBytes(update_log);
  EXPECT_NE(logged.find(WideToUtf8(kUpdateNeedsAdministrator)), std::string::npos) << logged;

  // The window says it in a box once 开始更新 is pressed.
  Window w = Start(exe, L"Varnelo - 更新程序");
  ASSERT_NE(w.window, nullptr);
  std::optional<DWORD> exit_code;
  EXPECT_EQ(PressAndFinish(w, exit_code), kUpdateNeedsAdministrator);

  // So does the uninstall.
  const std::wstring uninstall_log = logs / L"uninstall.log";
  run = RunQuietly(exe, L"/uninstall /S /LOG=\"" + uninstall_log + L"\"");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(static_cast<DWORD>(ExitCode::kFolder)));
  EXPECT_NE(test::ReadFileBytes(uninstall_log).find("卸载需要管理员权限"), std::string::npos);

  // Nothing fetched, nothing changed, the entry still there.
  const std::vector<std::string> requests = AccessLogRequests();
  EXPECT_EQ(requests.size(), requests_before)
      << requests.back() << " and " << requests.size() - requests_before - 1 << " more";
  EXPECT_EQ(Snapshot(kLockedInstall), before);
  EXPECT_EQ(UserText(kEntryKey, L"InstallLocation"), kLockedInstall);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kEntryKey.c_str());
  test::RemoveComponentRegistration();
}

}  // namespace
}  // namespace varnelo::e2e
