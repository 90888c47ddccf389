// A whole install through the window from a downloads folder that holds,
// beside VarneloSetup.exe, copies of system DLLs under their names (the
// stand-in of tests/win/planted_dll.cpp, which leaves NAME.loaded when it is
// loaded), with a load order that takes such a copy wherever the search finds
// it: the list, 7z.dll and every archive fetched from nginx, unpacked with
// the real 7z.dll, the shortcuts made and the component registered, and no
// planted copy loaded. A program that loads the same names by a plain
// LoadLibraryW takes every one, so the check has teeth.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win_text.h"
#include "tests/e2e/e2e_world.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/planted_dlls.h"
#include "tests/win/test_files.h"

namespace varnelo::e2e {
namespace {

class PlantedDownloadsFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

  void SetUp() override {
    ASSERT_TRUE(setup_load_order_.ok());
    ASSERT_TRUE(plain_load_order_.ok());
    ASSERT_TRUE(::CopyFileW(kSetupExe.c_str(), (downloads_ / L"VarneloSetup.exe").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(test::PlainLoadProgram().c_str(),
                            (downloads_ / L"plain_load.exe").c_str(), FALSE));
    ASSERT_TRUE(test::PlantDlls(downloads_.path()));
  }

  test::TempFolder downloads_;
  test::NativeFirstLoadOrder setup_load_order_{{L"VarneloSetup.exe"},
                                               test::WineOnlyNames::kLeaveOut};
  test::NativeFirstLoadOrder plain_load_order_{{L"plain_load.exe"},
                                               test::WineOnlyNames::kInclude};
};

TEST_F(PlantedDownloadsFolder, PlainLoadTakesEveryPlantedCopy) {
  for (const std::wstring& name : test::PlantedDllNames()) {
    SCOPED_TRACE(WideToUtf8(name));
    EXPECT_EQ(test::RunPlainLoad(downloads_.path(), name), 0u);
    EXPECT_TRUE(test::PlantedCopyTaken(downloads_.path(), name));
  }
}

TEST_F(PlantedDownloadsFolder, WholeInstallTakesNoPlantedCopy) {
  test::TempFolder parent;
  const std::wstring install = parent / L"安装目标";
  test::RemoveComponentRegistration();

  DrivenProcess process = DrivenProcess::Launch(downloads_ / L"VarneloSetup.exe");
  const HWND window =
      WaitForTopWindow(process.id(), L"VarneloSetupWindow", L"Varnelo - 安装程序", kRunTimeout);
  ASSERT_NE(window, nullptr);
  const HWND edit = FindControl(window, L"Edit");
  const HWND start = FindControl(window, L"Button", L"开始安装");
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(start, nullptr);
  // Common Controls 6 through the manifest; from the downloads folder, only
  // the program itself.
  EXPECT_TRUE(test::LoadsCommonControls6(process.id()));
  EXPECT_EQ(test::ModulesLoadedFrom(process.id(), downloads_.path()),
            std::vector<std::wstring>{downloads_ / L"VarneloSetup.exe"});

  ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(install.c_str()));
  ASSERT_EQ(TextOf(edit), install);
  Press(start);
  const auto box = WaitForMessageBox(process.id(), kRunTimeout);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->caption, L"Varnelo - 安装程序");
  EXPECT_EQ(box->text, L"安装成功！");
  // Everything the run loaded is still loaded: 7z.dll (fetched beside the
  // program) is the only other file of the downloads folder among them.
  for (const std::wstring& module : test::ModulesLoadedFrom(process.id(), downloads_.path())) {
    EXPECT_TRUE(module == downloads_ / L"VarneloSetup.exe" || module == downloads_ / L"7z.dll")
        << WideToUtf8(module);
  }
  CloseMessageBox(*box);
  EXPECT_EQ(process.WaitForExit(20000), std::optional<DWORD>(0));

  // The whole install happened: the files unpacked by the real 7z.dll, the
  // shortcuts, the component's registration.
  const std::wstring product = kWorld + L"product-v1\\";
  for (const wchar_t* file : {L"Zolmar.exe", L"zolmar64.dll", L"zolmar32.dll", L"VarneloSetup.exe",
                              L"数据\\资源包.bin", L"说明.txt"}) {
    SCOPED_TRACE(WideToUtf8(file));
    EXPECT_EQ(test::ReadFileBytes(install + L"\\" + file), test::ReadFileBytes(product + file));
  }
  EXPECT_TRUE(test::PathExists(downloads_ / L"7z.dll"));
  for (const wchar_t* folder : {L"Desktop", L"Start Menu"}) {
    const std::wstring lnk = ShellFolder(folder) + L"\\Varnelo.lnk";
    EXPECT_EQ(ReadShortcut(lnk).value_or(ShortcutFields{}).target, install + L"\\Zolmar.exe")
        << WideToUtf8(lnk);
  }
  EXPECT_TRUE(
      WaitUntil([&] { return test::RegisteredComponent() == install + L"\\zolmar64.dll"; }, 30000))
      << WideToUtf8(test::RegisteredComponent());

  for (const std::wstring& name : test::PlantedDllNames()) {
    if (const char* reason = test::WineOnlyReasonTaken(name)) {
      std::printf("not checked under Wine: %s (%s)\n", WideToUtf8(name).c_str(), reason);
      continue;
    }
    EXPECT_FALSE(test::PlantedCopyTaken(downloads_.path(), name))
        << WideToUtf8(name) << " was loaded from the downloads folder";
  }
}

}  // namespace
}  // namespace varnelo::e2e
