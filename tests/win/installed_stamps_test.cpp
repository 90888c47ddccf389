#include <gtest/gtest.h>
#include <windows.h>

#include "update/installed_files.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

// A folder's listing gives each file the stamp that opening it gives (the
// record of installed files is written from opened files and checked
// against listings), whatever the case the path is spelled in; a folder, a
// missing file and a file in a missing folder have none.
TEST(FolderStamps, AListingGivesWhatOpeningEachFileGives) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"a.txt", "a");
  test::WriteFileBytes(folder / L"数据 文件.bin", std::string(70000, 'x'));
  test::WriteFileBytes(folder / L"Upper.DLL", "");
  ASSERT_TRUE(::CreateDirectoryW((folder / L"sub").c_str(), nullptr));
  test::WriteFileBytes(folder / L"sub\\b.txt", "bb");

  const struct {
    const wchar_t* path;
    const wchar_t* actual;  // the file's own spelling; nullptr: no stamp
  } cases[] = {
      {L"a.txt", L"a.txt"},
      {L"A.TXT", L"a.txt"},
      {L"数据 文件.bin", L"数据 文件.bin"},
      {L"upper.dll", L"Upper.DLL"},
      {L"sub\\b.txt", L"sub\\b.txt"},
      {L"SUB\\B.txt", L"sub\\b.txt"},
      {L"sub", nullptr},
      {L"missing.txt", nullptr},
      {L"nowhere\\x.txt", nullptr},
      {L"nowhere\\deeper\\x.txt", nullptr},
  };
  FolderStamps stamps;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path);
    const std::optional<FileStamp> listed = stamps.StampOf(folder / c.path);
    if (c.actual == nullptr) {
      EXPECT_FALSE(listed.has_value());
      continue;
    }
    const std::optional<FileStamp> opened = StampOfPath(folder / c.actual);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, *opened);
    EXPECT_NE(listed->file_index, 0u);
  }
}

// A file the listing did not see (made after it) is opened, not taken for
// missing.
TEST(FolderStamps, AFileMadeAfterTheListingIsOpened) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"first.txt", "1");
  FolderStamps stamps;
  ASSERT_TRUE(stamps.StampOf(folder / L"first.txt").has_value());
  test::WriteFileBytes(folder / L"later.txt", "22");
  const std::optional<FileStamp> later = stamps.StampOf(folder / L"later.txt");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->size, 2u);
  EXPECT_EQ(*later, *StampOfPath(folder / L"later.txt"));
}

}  // namespace
}  // namespace varnelo
