// The shipped VarneloSetup.exe (build/<preset>/installer/) as users get it:
// the version resource, and which copy of a system DLL it takes when one is
// planted beside it, as in a downloads folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <winver.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/planted_dlls.h"
#include "tests/win/test_files.h"
#include "varnelo_version.h"

namespace varnelo {
namespace {

using e2e::DrivenProcess;
using e2e::FindControl;
using e2e::Press;
using e2e::TextOf;
using e2e::WaitForTopWindow;
using e2e::WaitUntil;

const std::wstring kSetupExe = VARNELO_TEST_WINE_BINARY_DIR L"\\installer\\VarneloSetup.exe";
constexpr DWORD kTimeout = 60000;

TEST(ShippedProgram, VersionResourceCarriesTheProductVersion) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(kSetupExe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(kSetupExe.c_str(), 0, size, info.data()));

  const WORD numbers[] = {VARNELO_VERSION_NUMBERS};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  for (const auto& [name, ms, ls] :
       {std::tuple{"file", fixed->dwFileVersionMS, fixed->dwFileVersionLS},
        std::tuple{"product", fixed->dwProductVersionMS, fixed->dwProductVersionLS}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ms, static_cast<DWORD>(MAKELONG(numbers[1], numbers[0])));
    EXPECT_EQ(ls, static_cast<DWORD>(MAKELONG(numbers[3], numbers[2])));
  }
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const auto text = [&](const wchar_t* name) { return test::VersionString(info.data(), name); };
  EXPECT_EQ(text(L"FileVersion"), VARNELO_VERSION_TEXT);
  EXPECT_EQ(text(L"ProductVersion"), VARNELO_VERSION_TEXT);
  EXPECT_EQ(text(L"ProductName"), L"Varnelo");
  EXPECT_EQ(text(L"OriginalFilename"), L"VarneloSetup.exe");
}

// A downloads folder with VarneloSetup.exe, the 7z.dll it expects, the
// plain_load.exe helper, and the planted copies under every planted name,
// taken before Wine's built-in DLLs (test::NativeFirstLoadOrder).
class PlantedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setup_load_order_.ok());
    ASSERT_TRUE(plain_load_order_.ok());
    for (const auto& [from, to] :
         {std::pair{kSetupExe, std::wstring(L"VarneloSetup.exe")},
          std::pair{std::wstring(VARNELO_TEST_7Z_DLL_WINE), std::wstring(L"7z.dll")},
          std::pair{test::PlainLoadProgram(), std::wstring(L"plain_load.exe")}}) {
      ASSERT_TRUE(::CopyFileW(from.c_str(), (folder_ / to).c_str(), FALSE)) << WideToUtf8(from);
    }
    ASSERT_TRUE(test::PlantDlls(folder_.path()));
  }

  test::TempFolder folder_;
  test::NativeFirstLoadOrder setup_load_order_{{L"VarneloSetup.exe"},
                                               test::WineOnlyNames::kLeaveOut};
  test::NativeFirstLoadOrder plain_load_order_{{L"plain_load.exe"},
                                               test::WineOnlyNames::kInclude};
};

// The teeth of the test below: a program that loads by bare name takes the
// planted copy under this very load order.
TEST_F(PlantedFolder, PlainLoadTakesThePlantedCopy) {
  for (const std::wstring& name : test::PlantedDllNames()) {
    SCOPED_TRACE(WideToUtf8(name));
    EXPECT_EQ(test::RunPlainLoad(folder_.path(), name), 0u);
    EXPECT_TRUE(test::PlantedCopyTaken(folder_.path(), name));
  }
}

// VarneloSetup.exe shows its window (Common Controls 6; WIC decodes its
// picture) and, on the press of start, checks the SHA-256 of its 7z.dll
// through CNG before it copies the library into the install folder; it takes
// no planted copy.
TEST_F(PlantedFolder, VarneloSetupTakesTheSystemCopies) {
  DrivenProcess process = DrivenProcess::Launch(folder_ / L"VarneloSetup.exe");
  const HWND window = WaitForTopWindow(process.id(), L"VarneloSetupWindow", L"", kTimeout);
  ASSERT_NE(window, nullptr);
  const HWND edit = FindControl(window, L"Edit");
  const HWND start = FindControl(window, L"Button", L"开始安装");
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(start, nullptr);
  // The window's controls are Common Controls 6, which the manifest binds,
  // and nothing but the program itself came from its folder.
  EXPECT_TRUE(test::LoadsCommonControls6(process.id()));
  EXPECT_EQ(test::ModulesLoadedFrom(process.id(), folder_.path()),
            std::vector<std::wstring>{folder_ / L"VarneloSetup.exe"});

  const std::wstring install = folder_ / L"install\\";
  ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(install.c_str()));
  ASSERT_EQ(TextOf(edit), install);
  Press(start);
  // The copy is placed only once its digest matched.
  EXPECT_TRUE(WaitUntil([&] { return test::PathExists(install + L"7z.dll"); }, kTimeout));

  // The run goes on to a repository that cannot be reached; closing ends it.
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  if (!process.WaitForExit(kTimeout)) process.Kill();
  for (const std::wstring& name : test::PlantedDllNames()) {
    if (const char* reason = test::WineOnlyReasonTaken(name)) {
      std::printf("not checked under Wine: %s (%s)\n", WideToUtf8(name).c_str(), reason);
      continue;
    }
    EXPECT_FALSE(test::PlantedCopyTaken(folder_.path(), name))
        << WideToUtf8(name) << " was loaded from the program's folder";
  }
}

}  // namespace
}  // namespace varnelo
