// Updates of the real program that are cut part-way, against the world's
// second nginx (tests/e2e/e2e_fixture.sh: releases s1 and s2 of 42 files,
// served slowly, installed by the slow-switch build): whatever happens, the
// installation holds one release whole, never a mix of two.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <functional>
#include <map>
#include <string>

#include "platform/file_system.h"
#include "platform/win_text.h"
#include "tests/e2e/e2e_world.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/test_files.h"

namespace varnelo::e2e {
namespace {

const std::wstring kSlowSwitchExe = kBuild + L"\\installer\\slow-switch\\VarneloSetup.exe";
const std::wstring kSwitchRepo = kWorld + L"repo-switch\\upload\\ZOLMAR\\";

// The live repository becomes the release's, and holds nothing else.
void ServeRelease(const wchar_t* release) {
  test::RemoveTree(kSwitchRepo);
  test::CopyFolder(kWorld + L"repo-" + release + L"\\upload\\ZOLMAR", kSwitchRepo);
}

// A release's files by relative path.
std::map<std::wstring, std::string> ReleaseFiles(const wchar_t* release) {
  const std::wstring product = kWorld + L"product-" + release + L"\\";
  std::map<std::wstring, std::string> files;
  for (const std::wstring& path : test::FilePathsBelow(product)) {
    files[path] = test::ReadFileBytes(product + path);
  }
  return files;
}

class SwitchEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    s1_ = ReleaseFiles(L"s1");
    s2_ = ReleaseFiles(L"s2");
  }
  static void TearDownTestSuite() {
    ServeRelease(L"s1");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kEntryKey.c_str());
  }

  // Release s1 installed by /S into a fresh folder; s2 served next.
  void SetUp() override {
    ServeRelease(L"s1");
    install_ = parent_ / L"Varnelo 切换\\";
    const Finished run = RunQuietly(kSlowSwitchExe, L"/S /D=" + install_);
    ASSERT_EQ(run.exit_code, std::optional<DWORD>(0));
    ASSERT_EQ(test::InstalledProductFiles(install_), s1_);
    kept_s1_ = test::ReadFileBytes(install_ + L"log\\files.msgpack");
    ServeRelease(L"s2");
  }

  std::wstring InstalledSetup() const { return install_ + L"VarneloSetup.exe"; }
  std::wstring Journal() const { return install_ + L"log\\switch.journal"; }

  // 1 or 2 for a release installed whole (its files, and a kept list that is
  // its own), 0 for anything else.
  int WholeRelease() const {
    const std::wstring kept = install_ + L"log\\files.msgpack";
    if (!FileExists(kept) || test::PathExists(Journal())) return 0;
    const bool list_s1 = test::ReadFileBytes(kept) == kept_s1_;
    const std::map<std::wstring, std::string> files = test::InstalledProductFiles(install_);
    if (files == s1_ && list_s1) return 1;
    if (files == s2_ && !list_s1) return 2;
    return 0;
  }

  // The installed copy started once, as a user would after a cut: its window
  // shows the installation whole (checked before the window is closed).
  int WholeReleaseAtTheNextStart() {
    DrivenProcess process = DrivenProcess::Launch(InstalledSetup());
    const HWND window = WaitForTopWindow(process.id(), L"VarneloSetupWindow",
                                         L"Varnelo - 更新程序", 30000);
    EXPECT_NE(window, nullptr);
    const int whole = WholeRelease();
    if (window != nullptr) ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (!process.WaitForExit(20000)) process.Kill();
    return whole;
  }

  static inline std::map<std::wstring, std::string> s1_, s2_;
  test::TempFolder parent_;
  std::wstring install_;
  std::string kept_s1_;
};

// The share of the update's entries the window's progress bar shows.
double ProgressShare(HWND progress) {
  const auto maximum = ::SendMessageW(progress, PBM_GETRANGE, FALSE, 0);
  const auto position = ::SendMessageW(progress, PBM_GETPOS, 0, 0);
  return maximum <= 0 ? 0.0 : static_cast<double>(position) / static_cast<double>(maximum);
}

TEST_F(SwitchEndToEnd, AnUpdateWhose25thArchiveIsMissingLeavesTheOldReleaseWhole) {
  ServeRelease(L"s2-missing");
  const Finished run = RunQuietly(InstalledSetup(), L"/S");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(6));  // an archive's failure
  EXPECT_EQ(WholeRelease(), 1);
  EXPECT_EQ(test::ListFolder(install_ + L"log"), L"files.msgpack|files.state");
  // Served whole, the same update completes.
  ServeRelease(L"s2");
  EXPECT_EQ(RunQuietly(InstalledSetup(), L"/S").exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(WholeRelease(), 2);
}

// Closed while the files are staged, the window leaves the old release; closed
// in the switch, it lets the switch finish and leaves the new one.
TEST_F(SwitchEndToEnd, ClosingTheWindowPartWayLeavesOneReleaseWhole) {
  struct Case {
    const char* when;
    double share;  // of the progress; negative: once the switch has begun
    int release;
  } cases[] = {{"at 40 %", 0.4, 1}, {"at 80 %", 0.8, 1}, {"in the switch", -1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    DrivenProcess process = DrivenProcess::Launch(InstalledSetup());
    const HWND window = WaitForTopWindow(process.id(), L"VarneloSetupWindow",
                                         L"Varnelo - 更新程序", 30000);
    ASSERT_NE(window, nullptr);
    const HWND progress = FindControl(window, PROGRESS_CLASSW);
    Press(FindControl(window, L"Button", L"开始更新"));
    const bool reached = WaitUntil(
        [&] {
          return c.share < 0 ? test::PathExists(Journal()) : ProgressShare(progress) >= c.share;
        },
        kRunTimeout);
    ASSERT_TRUE(reached);
    const double share = ProgressShare(progress);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(process.WaitForExit(kRunTimeout));
    if (c.share >= 0) {
      EXPECT_LT(share, 1.0) << "the staging had ended";
    }
    EXPECT_EQ(WholeRelease(), c.release);
  }
}

// Killed at any moment of an update, the switch's middle included, the
// installation is whole again once its copy of the program has started.
TEST_F(SwitchEndToEnd, KilledAtAnyMomentThenStartedOnceLeavesOneReleaseWhole) {
  struct Case {
    const char* when;
    std::function<bool()> reached;
    DWORD then_ms;  // waited after `reached`, before the kill
    int release;    // what the next start leaves
  };
  const std::wstring staging = install_ + L"log\\staging";
  const auto staged = [&](size_t count) {
    return [&, count] { return test::FilePathsBelow(staging).size() >= count; };
  };
  const auto switching = [&] { return test::PathExists(Journal()); };
  // The switch of 42 files and the list takes about 85 renames of 40 ms.
  // 42 files are staged; the last dozen take about a second more.
  const Case cases[] = {{"staging begun", staged(5), 0, 1},
                        {"staging well on", staged(30), 0, 1},
                        {"switch begun", switching, 100, 2},
                        {"switch half done", switching, 1700, 2},
                        {"switch nearly done", switching, 2800, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    DrivenProcess update = DrivenProcess::Launch(InstalledSetup(), L"/S");
    ASSERT_TRUE(WaitUntil(c.reached, kRunTimeout));
    ::Sleep(c.then_ms);
    update.Kill();
    ASSERT_TRUE(update.WaitForExit(10000));
    if (c.release == 2) {
      EXPECT_TRUE(test::PathExists(Journal())) << "the switch had ended";
    }
    const int whole = WholeReleaseAtTheNextStart();
    EXPECT_EQ(whole, c.release);
    if (whole != 1) {
      // Back to s1 for the next case, as an update.
      ServeRelease(L"s1");
      ASSERT_EQ(RunQuietly(InstalledSetup(), L"/S").exit_code, std::optional<DWORD>(0));
      ASSERT_EQ(WholeRelease(), 1);
      ServeRelease(L"s2");
    }
  }
}

// Zolmar.exe runs from the installation while an update replaces it: a
// running program's file is renamed aside, the new one takes its name, and
// the program goes on running.
TEST_F(SwitchEndToEnd, AProgramRunningFromAReplacedFile) {
  DrivenProcess zolmar = DrivenProcess::Launch(install_ + L"Zolmar.exe");
  ASSERT_FALSE(zolmar.WaitForExit(1000)) << "Zolmar.exe did not stay";
  EXPECT_EQ(RunQuietly(InstalledSetup(), L"/S").exit_code, std::optional<DWORD>(0));
  EXPECT_EQ(WholeRelease(), 2);
  EXPECT_FALSE(zolmar.WaitForExit(0)) << "the running program was ended";
  zolmar.Kill();
}

}  // namespace
}  // namespace varnelo::e2e
