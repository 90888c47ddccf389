// VarneloSetup.exe used as a person would, against a repository that nginx
// serves on loopback (tests/e2e/e2e_fixture.sh): install into a chosen
// folder, then update from the installed copy; a product with long paths;
// the error paths a user meets;
// screenshots of each state in build/win64/e2e/screenshots/.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <fstream>

#include "format/remote_name.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "tests/e2e/e2e_world.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/test_files.h"

namespace varnelo::e2e {
namespace {

std::wstring Screenshot(const std::wstring& name) { return kScreenshots + name; }

// The GET targets in nginx's log, in order, but for the questions for the
// packs' index: these repositories have none (404), so every entry comes from
// its own archive as before.
std::vector<std::string> RequestsButIndex() {
  std::vector<std::string> requests = AccessLogRequests();
  std::erase_if(requests, [](const std::string& target) { return target.ends_with(".index"); });
  return requests;
}

// A folder as a download folder: VarneloSetup.exe alone.
std::wstring PrepareDownloadFolder(const test::TempFolder& folder) {
  const std::wstring exe = folder / L"VarneloSetup.exe";
  EXPECT_TRUE(::CopyFileW(kSetupExe.c_str(), exe.c_str(), FALSE));
  return exe;
}

// A folder in update mode: VarneloSetup.exe, 7z.dll and a kept list.
std::wstring PrepareUpdateFolder(const std::wstring& folder, bool with_7z = true) {
  EXPECT_EQ(CreateFolderTree(folder + L"log"), 0u);
  const std::wstring exe = folder + L"VarneloSetup.exe";
  EXPECT_TRUE(::CopyFileW(kSetupExe.c_str(), exe.c_str(), FALSE));
  if (with_7z) {
    ::CopyFileW((kWorld + L"repo-v1\\upload\\ZOLMAR\\7z.dll").c_str(), (folder + L"7z.dll").c_str(),
                FALSE);
  }
  test::WriteFileBytes(folder + L"log\\files.msgpack", "\x80");
  return exe;
}

struct Session {
  DrivenProcess process;
  HWND window = nullptr;
  HWND start = nullptr;
  HWND browse = nullptr;
  HWND edit = nullptr;
  HWND progress = nullptr;
};

Session Start(const std::wstring& exe, const std::wstring& caption) {
  Session s{DrivenProcess::Launch(exe)};
  s.window = WaitForTopWindow(s.process.id(), L"VarneloSetupWindow", caption, 30000);
  if (s.window == nullptr) {
    s.process.Kill();
    throw std::runtime_error("the window did not appear: " + WideToUtf8(caption));
  }
  s.browse = FindControl(s.window, L"Button", L"浏览");
  s.edit = FindControl(s.window, L"Edit");
  s.progress = FindControl(s.window, PROGRESS_CLASSW);
  s.start = FindControl(s.window, L"Button",
                        caption == L"Varnelo - 更新程序" ? L"开始更新" : L"开始安装");
  return s;
}

void Close(Session& s) {
  ::PostMessageW(s.window, WM_CLOSE, 0, 0);
  if (!s.process.WaitForExit(20000)) s.process.Kill();
}

// Presses start and returns the one message box the press leads to.
MessageBoxSeen PressAndReadBox(Session& s, const std::wstring& screenshot = L"") {
  Press(s.start);
  auto box = WaitForMessageBox(s.process.id(), kRunTimeout);
  if (!box) throw std::runtime_error("no message box appeared");
  if (!screenshot.empty()) SaveScreenshot(nullptr, Screenshot(screenshot));
  return *box;
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(CreateFolderTree(kScreenshots), 0u);
  }
  void SetUp() override { ServeVersion(L"v1"); }
  void TearDown() override { ServeVersion(L"v1"); }
};

TEST_F(EndToEnd, InstallIntoAChosenFolderThenUpdateFromIt) {
  test::TempFolder download;
  test::TempFolder parent;
  const std::wstring install = parent / L"安装目标";
  ASSERT_EQ(CreateFolderTree(install), 0u);
  test::RemoveComponentRegistration();

  // Install mode, as the download folder shows it.
  Session s = Start(PrepareDownloadFolder(download), L"Varnelo - 安装程序");
  EXPECT_EQ(TextOf(s.edit), L"C:\\Program Files\\Varnelo");
  ASSERT_NE(s.start, nullptr);
  ASSERT_NE(s.browse, nullptr);
  RECT client;
  ::GetClientRect(s.window, &client);
  EXPECT_EQ(client.right, 499);
  EXPECT_EQ(client.bottom, 238);
  EXPECT_EQ(ClientRectIn(s.start, s.window).left, 24 + 216);
  SaveScreenshot(s.window, Screenshot(L"install-mode.png"));

  Press(s.browse);
  ASSERT_TRUE(ChooseFolder(s.process, install, 30000));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(s.edit) == install; }, 10000))
      << WideToUtf8(TextOf(s.edit));

  Press(s.start);
  // The run takes a few seconds (the server is rate-limited): catch it.
  const bool in_progress = WaitUntil(
      [&] {
        return ::SendMessageW(s.progress, PBM_GETPOS, 0, 0) >= 1 && !::IsWindowEnabled(s.start) &&
               !WaitForMessageBox(s.process.id(), 0);
      },
      kRunTimeout);
  EXPECT_TRUE(in_progress);
  SaveScreenshot(s.window, Screenshot(L"run-in-progress.png"));
  auto box = WaitForMessageBox(s.process.id(), kRunTimeout);
  ASSERT_TRUE(box);
  SaveScreenshot(nullptr, Screenshot(L"install-complete.png"));
  EXPECT_EQ(box->caption, L"Varnelo - 安装程序");
  EXPECT_EQ(box->text, L"安装成功！");
  CloseMessageBox(*box);
  EXPECT_EQ(s.process.WaitForExit(20000), std::optional<DWORD>(0));

  // What a completed installation leaves.
  const std::wstring product = kWorld + L"product-v1\\";
  for (const wchar_t* file : {L"Zolmar.exe", L"zolmar64.dll", L"zolmar32.dll", L"VarneloSetup.exe",
                              L"数据\\资源包.bin", L"说明.txt"}) {
    SCOPED_TRACE(WideToUtf8(file));
    EXPECT_EQ(test::ReadFileBytes(install + L"\\" + file), test::ReadFileBytes(product + file));
  }
  EXPECT_TRUE(FileExists(install + L"\\log\\files.msgpack"));
  EXPECT_TRUE(FileExists(install + L"\\7z.dll"));
  EXPECT_TRUE(FileExists(download / L"7z.dll"));
  for (const wchar_t* folder : {L"Desktop", L"Start Menu"}) {
    const std::wstring lnk = ShellFolder(folder) + L"\\Varnelo.lnk";
    EXPECT_EQ(ReadShortcut(lnk).value_or(ShortcutFields{}).target, install + L"\\Zolmar.exe")
        << WideToUtf8(lnk);
  }
  // The registration runs on its own; give it a moment.
  EXPECT_TRUE(
      WaitUntil([&] { return test::RegisteredComponent() == install + L"\\zolmar64.dll"; }, 30000))
      << WideToUtf8(test::RegisteredComponent());

  // A new release with one changed file; the installed copy updates.
  ServeVersion(L"v2");
  const size_t requests_before = RequestsButIndex().size();
  Session u = Start(install + L"\\VarneloSetup.exe", L"Varnelo - 更新程序");
  ASSERT_NE(u.start, nullptr);
  EXPECT_FALSE(::IsWindowVisible(u.edit));
  ::GetClientRect(u.window, &client);
  EXPECT_EQ(client.bottom, 238 - 73);
  SaveScreenshot(u.window, Screenshot(L"update-mode.png"));
  box = PressAndReadBox(u);
  EXPECT_EQ(box->caption, L"Varnelo - 更新程序");
  EXPECT_EQ(box->text, L"安装成功！");
  CloseMessageBox(*box);
  EXPECT_EQ(u.process.WaitForExit(20000), std::optional<DWORD>(0));
  EXPECT_EQ(test::ReadFileBytes(install + L"\\说明.txt"),
            test::ReadFileBytes(kWorld + L"product-v2\\说明.txt"));
  const std::vector<std::string> all = RequestsButIndex();
  const std::vector<std::string> update(all.begin() + static_cast<std::ptrdiff_t>(requests_before),
                                        all.end());
  ASSERT_EQ(update.size(), 2u);  // the list and the one changed archive
  EXPECT_EQ(update[0], "/upload/ZOLMAR/bG9nXGZpbGVzLm1zZ3BhY2s(");
  EXPECT_EQ(update[1], "/upload/ZOLMAR/6K)05piOLnR4dA((");
}

// Relative paths of 57, 120 and 180 UTF-8 bytes, whose remote names once
// broke into lines, install through the window like any other: each is
// fetched under its one-line name, and the working folder keeps the list
// alone.
TEST_F(EndToEnd, ProductWithLongPathsInstalls) {
  const std::wstring c19(19, L'长');
  const struct {
    std::wstring path;
    size_t utf8_bytes;
  } files[] = {{c19, 57}, {c19 + c19 + L"\\a.txt", 120}, {c19 + c19 + c19 + L"长长长", 180}};
  ServeVersion(L"long");
  test::TempFolder download;
  test::TempFolder parent;
  const std::wstring install = parent / L"long";
  ASSERT_EQ(CreateFolderTree(install), 0u);
  const size_t requests_before = RequestsButIndex().size();

  Session s = Start(PrepareDownloadFolder(download), L"Varnelo - 安装程序");
  Press(s.browse);
  ASSERT_TRUE(ChooseFolder(s.process, install, 30000));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(s.edit) == install; }, 10000))
      << WideToUtf8(TextOf(s.edit));
  const MessageBoxSeen box = PressAndReadBox(s, L"long-paths-installed.png");
  EXPECT_EQ(box.text, L"安装成功！");
  CloseMessageBox(box);
  EXPECT_EQ(s.process.WaitForExit(20000), std::optional<DWORD>(0));

  std::vector<std::string> expected = {"/upload/ZOLMAR/7z.dll",
                                       "/upload/ZOLMAR/" + EncodeRemoteName(u"log\\files.msgpack")};
  for (const auto& [path, utf8_bytes] : files) {
    SCOPED_TRACE(WideToUtf8(path));
    EXPECT_EQ(WideToUtf8(path).size(), utf8_bytes);
    EXPECT_EQ(test::ReadFileBytes(install + L"\\" + path),
              test::ReadFileBytes(kWorld + L"product-long\\" + path));
    expected.push_back("/upload/ZOLMAR/" + EncodeRemoteName(FromWide(path)));
  }
  EXPECT_EQ(test::ListFolder(install + L"\\log"), L"files.msgpack|files.state");
  const std::vector<std::string> all = RequestsButIndex();
  std::vector<std::string> made(all.begin() + static_cast<std::ptrdiff_t>(requests_before),
                                all.end());
  std::sort(made.begin(), made.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(made, expected);
}

// After any failure the window stays and can start again.
TEST_F(EndToEnd, RunErrorsAreShownAndTheWindowStays) {
  struct Case {
    const char* name;
    std::function<void()> break_repository;
    bool with_7z;
    std::wstring text;
    bool start_enabled_after;
  };
  const std::wstring list = kLiveRepo + L"bG9nXGZpbGVzLm1zZ3BhY2s(";
  const std::wstring archive = kLiveRepo + L"6K)05piOLnR4dA((";
  const Case cases[] = {
      {"list missing", [&] { ::DeleteFileW(list.c_str()); }, true,
       L"返回错误：HTTP/1.1 404 Not Found log\\files.msgpack", true},
      {"damaged archive",
       [&] { ::CopyFileW((kWorld + L"staged\\damaged-archive").c_str(), archive.c_str(), FALSE); },
       true, L"检查MD5失败:说明.txt", true},
      {"7z.dll missing", [&] { ::DeleteFileW((kLiveRepo + L"7z.dll").c_str()); }, false,
       L"返回错误：HTTP/1.1 404 Not Found 7z.dll", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeVersion(L"v1");
    c.break_repository();
    test::TempFolder folder;
    Session s = Start(PrepareUpdateFolder(folder.path(), c.with_7z), L"Varnelo - 更新程序");
    const MessageBoxSeen box = PressAndReadBox(s, c.with_7z ? L"" : L"error-box.png");
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, L"Varnelo - 更新程序");
    CloseMessageBox(box);
    EXPECT_EQ(::IsWindowEnabled(s.start) != FALSE, c.start_enabled_after);
    EXPECT_FALSE(s.process.WaitForExit(500));  // the window stays
    Close(s);
  }
}

// A build with the maker's key says why it refuses a list whose timestamp
// has expired (until when it held, and the machine's time), and the window
// stays.
TEST_F(EndToEnd, AKeyedBuildShowsAnExpiredList) {
  test::CopyFolder(kWorld + L"repo-keyed-expired\\upload\\ZOLMAR", kLiveRepo);
  test::TempFolder folder;
  const std::wstring exe = PrepareUpdateFolder(folder.path());
  ASSERT_TRUE(::CopyFileW(kKeyedSetupExe.c_str(), exe.c_str(), FALSE));
  Session s = Start(exe, L"Varnelo - 更新程序");
  const MessageBoxSeen box = PressAndReadBox(s, L"expired-list-box.png");
  EXPECT_EQ(box.text.rfind(L"列表文件已过期！有效期至 20", 0), 0u) << WideToUtf8(box.text);
  EXPECT_NE(box.text.find(L" UTC，本机时间为 20"), std::wstring::npos) << WideToUtf8(box.text);
  EXPECT_EQ(box.caption, L"Varnelo - 更新程序");
  CloseMessageBox(box);
  EXPECT_FALSE(s.process.WaitForExit(500));  // the window stays
  Close(s);
}

TEST_F(EndToEnd, BrowseRefusesTheDesktopAndDriveRoots) {
  test::TempFolder download;
  wchar_t desktop[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop)));
  Session s = Start(PrepareDownloadFolder(download), L"Varnelo - 安装程序");
  const struct {
    std::wstring folder;
    std::wstring text;
  } cases[] = {
      {desktop, L"程序不能安装在桌面，请重新选择安装目录！"},
      {L"C:\\", L"程序不能安装在根目录，请重新选择安装目录！"},
  };
  for (const auto& c : cases) {
    Press(s.browse);
    ASSERT_TRUE(ChooseFolder(s.process, c.folder, 30000));
    auto box = WaitForMessageBox(s.process.id(), 30000);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, c.text);
    CloseMessageBox(*box);
    EXPECT_EQ(TextOf(s.edit), L"C:\\Program Files\\Varnelo");
  }
  Close(s);
}

TEST_F(EndToEnd, UpdateModeAtADriveRootIsTooShort) {
  // The program folder is C:\ itself; leave nothing behind there.
  ASSERT_FALSE(test::PathExists(L"C:\\log")) << "C:\\log is in the way";
  const std::wstring exe = PrepareUpdateFolder(L"C:\\");
  Session s = Start(exe, L"Varnelo - 更新程序");
  const MessageBoxSeen box = PressAndReadBox(s);
  EXPECT_EQ(box.text, L"安装目录过短");
  CloseMessageBox(box);
  EXPECT_TRUE(::IsWindowEnabled(s.start));
  Close(s);
  test::RemoveTree(L"C:\\log");
  ::DeleteFileW(exe.c_str());
  ::DeleteFileW(L"C:\\7z.dll");
}

TEST_F(EndToEnd, LayoutAt144Dpi) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const DWORD dpi = 144, standard = 96;
  ::RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof dpi);
  test::TempFolder download;
  Session s = Start(PrepareDownloadFolder(download), L"Varnelo - 安装程序");
  ::RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&standard),
                   sizeof standard);
  ::RegCloseKey(key);
  RECT client;
  ::GetClientRect(s.window, &client);
  SaveScreenshot(s.window, Screenshot(L"install-mode-144dpi.png"));
  // Wine applies a changed resolution only to a fresh session; where it did,
  // the window is half as large again.
  if (client.right != 499) {
    EXPECT_EQ(client.right, 749);
    EXPECT_EQ(client.bottom, 357);
  } else {
    GTEST_SKIP() << "this Wine session keeps 96 DPI; see install-mode-144dpi.png";
  }
  Close(s);
}

}  // namespace
}  // namespace varnelo::e2e
