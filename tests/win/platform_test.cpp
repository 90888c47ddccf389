// The test environment itself: a wrong locale must not pass silently.
#include <gtest/gtest.h>
#include <windows.h>

#include <shlobj.h>

#include "format/remote_name.h"
#include "platform/file_system.h"
#include "platform/shell_folders.h"
#include "platform/system_error.h"
#include "platform/system_library.h"
#include "platform/system_result.h"
#include "platform/win_text.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

TEST(Platform, AnsiCodePageIsChinese) { EXPECT_EQ(::GetACP(), 936u); }

TEST(Platform, ChineseFileNamesWork) {
  test::TempFolder folder;
  const std::wstring path = folder / L"图片标志.txt";
  test::WriteFileBytes(path, "x");
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(test::ListFolder(folder.path()), L"图片标志.txt");
}

TEST(Platform, SystemAnsiCodePageRoundTripsChinese) {
  const std::u16string text = u"C:\\程序\\安装";
  const std::string ansi = SystemAnsiCodePage().FromText(text);
  EXPECT_EQ(ansi, "C:\\\xB3\xCC\xD0\xF2\\\xB0\xB2\xD7\xB0");  // GBK bytes
  EXPECT_EQ(SystemAnsiCodePage().ToText(ansi), text);
  // A character GBK cannot hold becomes the default character.
  EXPECT_EQ(SystemAnsiCodePage().FromText(u"a\u0E01b"), "a?b");
}

TEST(Platform, RemoteNamesUnderTheSystemCodePage) {
  EXPECT_EQ(EncodeRemoteName(u"图片\\标志.png"), "5Zu)54mHXOagh)W_ly5wbmc(");
  EXPECT_EQ(DecodeRemoteName("5Zu)54mHXOagh)W_ly5wbmc("), u"图片\\标志.png");
}

// A system DLL's functions come all or none: the call that failed is named
// with the system's code, and no pointer is left behind, not even the ones
// found before it.
TEST(Platform, SystemLibraryTakesEveryFunctionOrNone) {
  using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  const struct {
    const char* name;
    const wchar_t* file_name;
    const char* second_export;
    DWORD error;
    const wchar_t* failed_call;
  } cases[] = {
      {"found", L"version.dll", "GetFileVersionInfoSizeExW", ERROR_SUCCESS, L""},
      {"no such library", L"varnelo-no-such-library.dll", "GetFileVersionInfoSizeExW",
       ERROR_MOD_NOT_FOUND, L"LoadLibrary varnelo-no-such-library.dll"},
      {"no such function", L"version.dll", "VarneloNoSuchFunction", ERROR_PROC_NOT_FOUND,
       L"GetProcAddress VarneloNoSuchFunction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SizeFunction first = nullptr;
    DWORD(WINAPI * second)(DWORD, LPCWSTR, LPDWORD) = nullptr;
    SystemLibrary library;
    EXPECT_EQ(library.Load(c.file_name, {{"GetFileVersionInfoSizeW", first},
                                         {c.second_export, second}}),
              c.error);
    EXPECT_EQ(library.failed_call(), c.failed_call);
    EXPECT_EQ(first != nullptr, c.error == ERROR_SUCCESS);
    EXPECT_EQ(second != nullptr, c.error == ERROR_SUCCESS);
  }
}

TEST(Platform, SystemResultHoldsAValueOrAnErrorThatIsNeverSuccess) {
  const SystemResult<int> value = 7;
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  EXPECT_EQ(value.error(), static_cast<DWORD>(ERROR_SUCCESS));
  const struct {
    DWORD given;
    DWORD kept;
  } failures[] = {{ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}, {ERROR_SUCCESS, ERROR_GEN_FAILURE}};
  for (const auto& f : failures) {
    const SystemResult<int> failed = SystemFailure{f.given};
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), f.kept);
  }
}

TEST(Platform, SystemErrorTextIsTrimmed) {
  const std::wstring text = SystemErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), L'.');
  EXPECT_GT(text.back(), L' ');
}

// The shell folders the shortcuts go to, checked against the shell's older
// way of naming them (CSIDL): the same folder, which exists.
TEST(Platform, ShellFoldersAreTheUsersDesktopAndStartMenu) {
  const struct {
    ShellFolder folder;
    int csidl;
  } cases[] = {{ShellFolder::kDesktop, CSIDL_DESKTOPDIRECTORY},
               {ShellFolder::kStartMenu, CSIDL_STARTMENU}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csidl);
    wchar_t expected[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, expected), S_OK);
    const SystemResult<std::wstring> found = FindShellFolder(c.folder);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, expected);
    EXPECT_EQ(ShellFolderPathOf(c.folder), expected);
    EXPECT_TRUE(DirectoryExists(*found));
  }
}

// Failures come back as the code of the call that failed, never as a throw.
TEST(Platform, FileStreamCreateReturnsTheSystemCode) {
  const std::wstring path = L"C:\\no-such-folder-varnelo\\x.tmp";
  FileStream stream;
  EXPECT_EQ(FileStream::Create(path, stream), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(stream.handle(), INVALID_HANDLE_VALUE);

  test::TempFolder folder;
  ASSERT_EQ(FileStream::Create(folder / L"图片.bin", stream), 0u);
  EXPECT_EQ(stream.Write("abc", 3), 0u);
  // Shared with nobody while it is open.
  FileStream second;
  EXPECT_EQ(FileStream::Create(folder / L"图片.bin", second),
            static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  stream.Close();
  EXPECT_EQ(test::ReadFileBytes(folder / L"图片.bin"), "abc");
}

}  // namespace
}  // namespace varnelo
