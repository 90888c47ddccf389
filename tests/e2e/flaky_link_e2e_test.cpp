// VarneloSetup.exe over a flaky link, driven as a person would: a build for
// a main host and one mirror on loopback, both tests/http_test_server.py
// over the end-to-end world's published repository (version 1), failing as
// each test's rules say. What was sent is read from the servers' logs.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "format/remote_name.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "tests/e2e/e2e_world.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/fault_server.h"
#include "tests/win/test_files.h"

namespace varnelo::e2e {
namespace {

// Built for a main host and a mirror, both the fault server.
const std::wstring kFlakySetupExe = kBuild + L"\\installer\\flaky\\VarneloSetup.exe";
const std::wstring kRepository = kWorld + L"repo-v1\\upload\\ZOLMAR\\";

using Request = test::FaultServerRequest;

// The servers of the flaky_e2e fixture.
test::FaultServer& Primary() {
  static test::FaultServer server(kBuild + L"\\flaky-e2e-primary\\");
  return server;
}
test::FaultServer& Mirror() {
  static test::FaultServer server(kBuild + L"\\flaky-e2e-mirror\\");
  return server;
}

std::string Target(const std::wstring& relative_path) {
  return "/upload/ZOLMAR/" + EncodeRemoteName(FromWide(relative_path));
}
const std::wstring kBigFile = L"数据\\资源包.bin";

std::vector<Request> For(const std::vector<Request>& requests, const std::string& target) {
  std::vector<Request> matching;
  for (const Request& r : requests) {
    if (r.target == target) matching.push_back(r);
  }
  return matching;
}

// A folder in update mode: the flaky build, 7z.dll and a kept list; a run
// installs version 1 into it.
std::wstring PrepareUpdateFolder(const test::TempFolder& folder) {
  EXPECT_EQ(CreateFolderTree(folder / L"log"), 0u);
  const std::wstring exe = folder / L"VarneloSetup.exe";
  EXPECT_TRUE(::CopyFileW(kFlakySetupExe.c_str(), exe.c_str(), FALSE));
  EXPECT_TRUE(::CopyFileW((kRepository + L"7z.dll").c_str(), (folder / L"7z.dll").c_str(), FALSE));
  test::WriteFileBytes(folder / L"log\\files.msgpack", "\x80");
  return exe;
}

// Whether a line of the window (at any depth) says that it waits to retry.
BOOL CALLBACK FindRetryLine(HWND child, LPARAM found) {
  wchar_t text[64] = {};
  ::GetWindowTextW(child, text, 64);
  if (std::wstring_view(text).starts_with(L"正在重试")) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
  }
  return TRUE;
}

bool ShowsRetryLine(HWND window) {
  bool found = false;
  ::EnumChildWindows(window, FindRetryLine, reinterpret_cast<LPARAM>(&found));
  return found;
}

struct RunSeen {
  std::wstring box;
  bool saw_retry_line = false;
};

// Starts the program, presses "开始更新" and returns the box's text. With
// `screenshot`, waits for the retry line below the bar and keeps the window
// as it is then.
RunSeen PressStart(const std::wstring& exe, const std::wstring& screenshot = L"") {
  RunSeen run;
  DrivenProcess process = DrivenProcess::Launch(exe);
  const HWND window =
      WaitForTopWindow(process.id(), L"VarneloSetupWindow", L"Varnelo - 更新程序", 30000);
  if (window == nullptr) {
    process.Kill();
    ADD_FAILURE() << "the window did not appear";
    return run;
  }
  Press(FindControl(window, L"Button", L"开始更新"));
  if (!screenshot.empty()) {
    run.saw_retry_line = WaitUntil([&] { return ShowsRetryLine(window); }, kRunTimeout);
    SaveScreenshot(window, kScreenshots + screenshot);
  }
  if (auto box = WaitForMessageBox(process.id(), kRunTimeout)) {
    run.box = box->text;
    CloseMessageBox(*box);
  }
  if (!process.WaitForExit(20000)) process.Kill();
  return run;
}

class FlakyLinkEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(CreateFolderTree(kScreenshots), 0u);
  }
};

// The big archive is cut halfway, then refused once with 503 and
// "Retry-After: 2": the window says it waits, and the retry continues the
// cut transfer, so its bytes are sent about once. The installed file is
// version 1's.
TEST_F(FlakyLinkEndToEnd, ACutArchiveIsResumed) {
  test::TempFolder folder;
  const std::wstring exe = PrepareUpdateFolder(folder);
  Primary().SetRules({{Target(kBigFile).substr(15), "cut,503:2,ok"}});
  Mirror().SetRules({});
  const RunSeen run = PressStart(exe, L"flaky-retry-line.png");
  EXPECT_TRUE(run.saw_retry_line);
  EXPECT_EQ(run.box, L"安装成功！");
  const std::vector<Request> big = For(Primary().Requests(), Target(kBigFile));
  ASSERT_EQ(big.size(), 3u);
  EXPECT_EQ(big[0].status, "200");
  EXPECT_EQ(big[1].status, "503");
  EXPECT_EQ(big[2].status, "206");
  EXPECT_EQ(big[2].range, std::string("bytes=").append(std::to_string(big[0].body_bytes)).append("-"));
  EXPECT_EQ(big[2].if_range, "match");
  const uint64_t size =
      test::ReadFileBytes(kRepository + AsciiToWide(Target(kBigFile).substr(15))).size();
  EXPECT_EQ(big[0].body_bytes + big[2].body_bytes, size);
  EXPECT_EQ(test::ReadFileBytes(folder / kBigFile),
            test::ReadFileBytes(kWorld + L"product-v1\\" + kBigFile));
}

// A main host that answers 503 to everything gives way to the mirror after
// its retries; the run installs from the mirror and never goes back.
TEST_F(FlakyLinkEndToEnd, AHostThatAlwaysFailsGivesWayToTheMirror) {
  test::TempFolder folder;
  const std::wstring exe = PrepareUpdateFolder(folder);
  Primary().SetRules({{"*", "503"}});
  Mirror().SetRules({});
  EXPECT_EQ(PressStart(exe).box, L"安装成功！");
  const std::vector<Request> primary = Primary().Requests();
  EXPECT_EQ(primary.size(), 5u);
  EXPECT_EQ(For(Mirror().Requests(), Target(kBigFile)).size(), 1u);
  EXPECT_EQ(test::ReadFileBytes(folder / kBigFile),
            test::ReadFileBytes(kWorld + L"product-v1\\" + kBigFile));
}

// A 404 is said at once, without retries.
TEST_F(FlakyLinkEndToEnd, ANotFoundArchiveIsSaidAtOnce) {
  test::TempFolder folder;
  const std::wstring exe = PrepareUpdateFolder(folder);
  Primary().SetRules({{Target(kBigFile).substr(15), "404"}});
  Mirror().SetRules({});
  const RunSeen run = PressStart(exe);
  EXPECT_NE(run.box.find(L"404 Not Found"), std::wstring::npos) << WideToUtf8(run.box);
  EXPECT_EQ(For(Primary().Requests(), Target(kBigFile)).size(), 1u);
  EXPECT_TRUE(Mirror().Requests().empty());
}

}  // namespace
}  // namespace varnelo::e2e
