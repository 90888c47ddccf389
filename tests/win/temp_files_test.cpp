#include <gtest/gtest.h>
#include <windows.h>

#include "platform/force_delete.h"
#include "installer/sweep_temp_files.h"
#include "platform/unique_handle.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

// Names in the folder that force-delete made ("~Zd*.tmp").
int CountTempNames(const test::TempFolder& folder) {
  int n = 0;
  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW((folder / L"~Zd*.tmp").c_str(), &entry));
  if (find) {
    do ++n;
    while (::FindNextFileW(find.get(), &entry));
  }
  return n;
}

UniqueFile HoldOpen(const std::wstring& path, DWORD share) {
  return UniqueFile(
      ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST(ForceDeleteFile, NoFileOrADirectoryIsAlreadyFree) {
  test::TempFolder folder;
  EXPECT_TRUE(ForceDeleteFile(folder / L"missing.dll"));
  ASSERT_TRUE(::CreateDirectoryW((folder / L"sub").c_str(), nullptr));
  EXPECT_TRUE(ForceDeleteFile(folder / L"sub"));
  EXPECT_EQ(test::ListFolder(folder.path()), L"sub");
}

TEST(ForceDeleteFile, DeletableFileIsDeletedWithoutATempName) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"a.dll", "old");
  EXPECT_TRUE(ForceDeleteFile(folder / L"a.dll"));
  EXPECT_EQ(test::ListFolder(folder.path()), L"");
}

TEST(ForceDeleteFile, ReadOnlyFileIsMovedAside) {
  test::TempFolder folder;
  const std::wstring path = folder / L"只读.dll";
  test::WriteFileBytes(path, "old");
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(ForceDeleteFile(path));
  EXPECT_FALSE(test::PathExists(path));
  EXPECT_EQ(CountTempNames(folder), 1);
}

TEST(ForceDeleteFile, FileHeldWithoutDeleteSharingKeepsItsName) {
  test::TempFolder folder;
  const std::wstring path = folder / L"busy.dll";
  test::WriteFileBytes(path, "old");
  UniqueFile holder = HoldOpen(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(ForceDeleteFile(path));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(test::PathExists(path));
  EXPECT_EQ(CountTempNames(folder), 0);  // the reserved temp name was given back
}

TEST(ForceDeleteFile, FileHeldWithDeleteSharingFreesItsName) {
  test::TempFolder folder;
  const std::wstring path = folder / L"shared.dll";
  test::WriteFileBytes(path, "old");
  UniqueFile holder = HoldOpen(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(ForceDeleteFile(path));
  holder.reset();
  EXPECT_FALSE(test::PathExists(path));
}

TEST(SweepTempFiles, DeletesOnlyExactMatches) {
  test::TempFolder folder;
  const wchar_t* names[] = {L"~Zd1A2B.tmp", L"a~Zd1A2B.tmp", L"~Zd1A2B.tmp.bak", L"~Zd.tmp"};
  for (const wchar_t* name : names) test::WriteFileBytes(folder / name, "x");
  SweepTempFiles(folder.path());
  EXPECT_EQ(test::ListFolder(folder.path()), L"a~Zd1A2B.tmp|~Zd1A2B.tmp.bak");
}

// The comparisons are case-sensitive. Names that differ only in case are one
// file on Windows, so each gets a folder of its own.
TEST(SweepTempFiles, ComparesPrefixAndExtensionCaseSensitively) {
  for (const wchar_t* name : {L"~zd1A2B.tmp", L"~Zd1A2B.TMP"}) {
    test::TempFolder folder;
    test::WriteFileBytes(folder / name, "x");
    SweepTempFiles(folder.path());
    EXPECT_EQ(test::ListFolder(folder.path()), name);
  }
}

TEST(SweepTempFiles, EntersSubfoldersAtAnyDepthAndNeverDeletesThem) {
  test::TempFolder folder;
  const std::wstring deep = folder / L"~Zd1.tmp\\子目录\\c";
  ASSERT_TRUE(::CreateDirectoryW((folder / L"~Zd1.tmp").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((folder / L"~Zd1.tmp\\子目录").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  test::WriteFileBytes(deep + L"\\~Zd9.tmp", "x");
  test::WriteFileBytes(deep + L"\\keep.txt", "x");
  test::WriteFileBytes(folder / L"~Zd1.tmp\\~ZdA.tmp", "x");
  // Without the trailing backslash, which sweeps the same files.
  std::wstring argument = folder.path();
  argument.pop_back();
  SweepTempFiles(argument);
  EXPECT_EQ(test::ListFolder(deep), L"keep.txt");
  EXPECT_EQ(test::ListFolder(folder / L"~Zd1.tmp"), L"子目录");
}

TEST(SweepTempFiles, LeavesReadOnlyAndInUseMatches) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"~Zd1.tmp", "x");
  ASSERT_TRUE(::SetFileAttributesW((folder / L"~Zd1.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
  test::WriteFileBytes(folder / L"~Zd2.tmp", "x");
  UniqueFile holder = HoldOpen(folder / L"~Zd2.tmp", FILE_SHARE_READ);
  test::WriteFileBytes(folder / L"~Zd3.tmp", "x");
  SweepTempFiles(folder.path());
  EXPECT_EQ(test::ListFolder(folder.path()), L"~Zd1.tmp|~Zd2.tmp");
}

TEST(SweepTempFiles, AttributesOutsideTheMaskProtectAFile) {
  test::TempFolder folder;
  const std::wstring path = folder / L"~Zd1.tmp";
  test::WriteFileBytes(path, "x");
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if ((::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) == 0) {
    GTEST_SKIP() << "this file system does not keep FILE_ATTRIBUTE_NOT_CONTENT_INDEXED";
  }
  SweepTempFiles(folder.path());
  EXPECT_TRUE(test::PathExists(path));
}

TEST(SweepTempFiles, MissingFolderOrAFileArgumentDoesNothing) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"~Zd1.tmp", "x");
  SweepTempFiles(folder / L"missing");
  SweepTempFiles(folder / L"~Zd1.tmp");
  SweepTempFiles(L"");
  EXPECT_EQ(test::ListFolder(folder.path()), L"~Zd1.tmp");
}

}  // namespace
}  // namespace varnelo
