// The shipped VarneloSetup.exe (build/<preset>/installer/) as users get it:
// the version resource, and which copy of a system DLL it takes when one is
// planted beside it, as in a downloads folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <winver.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/e2e/ui_driver.h"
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
const std::wstring kPlantedDll = VARNELO_TEST_WINE_BINARY_DIR L"\\planted-dll\\planted.dll";
const std::wstring kPlainLoad = VARNELO_TEST_WINE_BINARY_DIR L"\\planted-dll\\plain_load.exe";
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

// Names of DLLs that are not KnownDLLs and that VarneloSetup.exe loads while
// it runs: bcrypt.dll (CNG, for the SHA-256 of 7z.dll, loaded by the program
// itself) and windowscodecs.dll (WIC, which COM loads for the window's
// picture). Windows would search the program's folder for either one if it
// were asked for by its bare name.
const wchar_t* const kPlantedNames[] = {L"bcrypt.dll", L"windowscodecs.dll"};

// For the programs the tests start (by file name), a load order that takes a
// DLL's file over Wine's built-in one wherever the search finds the file, as
// Windows always does: Wine's per-program DllOverrides, "native,builtin" for
// every planted name. WINEDLLOVERRIDES cannot serve: Wine reads it from the
// Unix environment it starts with, which scripts/wine-env fixes, and no
// change from inside Wine reaches the programs started there. Windows reads
// no such key. The values go with the object.
class NativeFirstLoadOrder {
 public:
  NativeFirstLoadOrder() {
    for (const wchar_t* program : kPrograms) {
      HKEY key = nullptr;
      if (::RegCreateKeyExW(HKEY_CURRENT_USER, OverridesKey(program).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot write Wine's load order for " << WideToUtf8(program);
        continue;
      }
      static constexpr wchar_t kOrder[] = L"native,builtin";
      for (const wchar_t* name : kPlantedNames) {
        ::RegSetValueExW(key, Stem(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder),
                         sizeof kOrder);
      }
      ::RegCloseKey(key);
    }
  }
  ~NativeFirstLoadOrder() {
    for (const wchar_t* program : kPrograms) {
      for (const wchar_t* name : kPlantedNames) {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, OverridesKey(program).c_str(), Stem(name).c_str());
      }
    }
  }
  NativeFirstLoadOrder(const NativeFirstLoadOrder&) = delete;
  NativeFirstLoadOrder& operator=(const NativeFirstLoadOrder&) = delete;

 private:
  static constexpr const wchar_t* kPrograms[] = {L"VarneloSetup.exe", L"plain_load.exe"};
  static std::wstring OverridesKey(const wchar_t* program) {
    return std::wstring(L"Software\\Wine\\AppDefaults\\") + program + L"\\DllOverrides";
  }
  // Wine names a DLL in its load order without ".dll".
  static std::wstring Stem(const wchar_t* dll) {
    const std::wstring name = dll;
    return name.substr(0, name.size() - 4);
  }
};

// A downloads folder with VarneloSetup.exe, the 7z.dll it expects, the
// plain_load.exe helper, and the planted copies under every planted name.
class PlantedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [from, to] :
         {std::pair{kSetupExe, std::wstring(L"VarneloSetup.exe")},
          std::pair{std::wstring(VARNELO_TEST_7Z_DLL_WINE), std::wstring(L"7z.dll")},
          std::pair{kPlainLoad, std::wstring(L"plain_load.exe")}}) {
      ASSERT_TRUE(::CopyFileW(from.c_str(), (folder_ / to).c_str(), FALSE)) << WideToUtf8(from);
    }
    for (const wchar_t* name : kPlantedNames) {
      ASSERT_TRUE(::CopyFileW(kPlantedDll.c_str(), (folder_ / name).c_str(), FALSE));
    }
  }

  bool Taken(const std::wstring& name) const {
    return test::PathExists(folder_ / (name + L".loaded"));
  }

  test::TempFolder folder_;
  NativeFirstLoadOrder load_order_;
};

// The teeth of the test below: a program that loads by bare name takes the
// planted copy under this very load order.
TEST_F(PlantedFolder, PlainLoadTakesThePlantedCopy) {
  for (const wchar_t* name : kPlantedNames) {
    SCOPED_TRACE(WideToUtf8(name));
    std::wstring command = L"\"" + (folder_ / L"plain_load.exe") + L"\" " + name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 folder_.path().c_str(), &startup, &info));
    ::CloseHandle(info.hThread);
    EXPECT_EQ(::WaitForSingleObject(info.hProcess, kTimeout), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(Taken(name));
  }
}

// VarneloSetup.exe shows its window (WIC decodes its picture) and, on the
// press of start, checks the SHA-256 of its 7z.dll through CNG before it
// copies the library into the install folder; it takes neither planted copy.
TEST_F(PlantedFolder, VarneloSetupTakesTheSystemCopies) {
  DrivenProcess process = DrivenProcess::Launch(folder_ / L"VarneloSetup.exe");
  const HWND window = WaitForTopWindow(process.id(), L"VarneloSetupWindow", L"", kTimeout);
  ASSERT_NE(window, nullptr);
  const HWND edit = FindControl(window, L"Edit");
  const HWND start = FindControl(window, L"Button", L"开始安装");
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(start, nullptr);

  const std::wstring install = folder_ / L"install\\";
  ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(install.c_str()));
  ASSERT_EQ(TextOf(edit), install);
  Press(start);
  // The copy is placed only once its digest matched.
  EXPECT_TRUE(WaitUntil([&] { return test::PathExists(install + L"7z.dll"); }, kTimeout));

  // The run goes on to a repository that cannot be reached; closing ends it.
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  if (!process.WaitForExit(kTimeout)) process.Kill();
  for (const wchar_t* name : kPlantedNames) {
    EXPECT_FALSE(Taken(name)) << WideToUtf8(name) << " was loaded from the program's folder";
  }
}

}  // namespace
}  // namespace varnelo
