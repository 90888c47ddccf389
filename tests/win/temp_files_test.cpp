/*
 * Exercises ForceDeleteFile, IsTempFileName and SweepTempFiles on real files in temporary folders.
 * One naming rule ties them together: ForceDeleteFile moves a file it cannot delete to a ~Zd*.tmp
 * name, IsTempFileName recognises such names, and the sweep deletes the files that bear them.
 * Read-only attributes and open handles force the paths where a deletion fails. Outcomes are
 * judged largely by what the folder still holds, since ListFolder shows leftovers as well as
 * losses.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/force_delete.h"
#include "installer/sweep_temp_files.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

// Names in the folder that force-delete made ("~Zd*.tmp").
int CountTempNames(const test::TempFolder& folder) {
  int n = 0;
  WIN32_FIND_DATAW entry;
  // No match gives an invalid handle and a count of 0. Otherwise the first hit is already in
  // entry, so it is counted before FindNextFileW is asked for another.
  UniqueFind find(::FindFirstFileW((folder / L"~Zd*.tmp").c_str(), &entry));
  if (find) {
    do ++n;
    while (::FindNextFileW(find.get(), &entry));
  }
  return n;
}

// The share mask decides what others may do while the returned handle lives. Deleting and renaming
// both need DELETE access, so a mask without FILE_SHARE_DELETE blocks the two alike.
UniqueFile HoldOpen(const std::wstring& path, DWORD share) {
  return UniqueFile(
      ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST(ForceDeleteFile, NoFileOrADirectoryIsAlreadyFree) {
  test::TempFolder folder;
  EXPECT_EQ(ForceDeleteFile(folder / L"missing.dll"), 0u);
  ASSERT_TRUE(::CreateDirectoryW((folder / L"sub").c_str(), nullptr));
  // A directory counts as success with nothing done: the listing below still shows it, neither
  // deleted nor moved aside.
  EXPECT_EQ(ForceDeleteFile(folder / L"sub"), 0u);
  EXPECT_EQ(test::ListFolder(folder.path()), L"sub");
}

TEST(ForceDeleteFile, DeletableFileIsDeletedWithoutATempName) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"a.dll", "old");
  EXPECT_EQ(ForceDeleteFile(folder / L"a.dll"), 0u);
  // An empty listing proves two things: the file is gone, and no temporary name was left in its
  // place.
  EXPECT_EQ(test::ListFolder(folder.path()), L"");
}

TEST(ForceDeleteFile, ReadOnlyFileIsMovedAside) {
  test::TempFolder folder;
  const std::wstring path = folder / L"只读.dll";
  test::WriteFileBytes(path, "old");
  // Windows refuses to delete a read-only file but lets it be renamed, so the path comes free
  // while the content stays under one temporary name.
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ForceDeleteFile(path), 0u);
  EXPECT_FALSE(test::PathExists(path));
  EXPECT_EQ(CountTempNames(folder), 1);
}

TEST(ForceDeleteFile, FileHeldWithoutDeleteSharingKeepsItsName) {
  test::TempFolder folder;
  const std::wstring path = folder / L"busy.dll";
  test::WriteFileBytes(path, "old");
  UniqueFile holder = HoldOpen(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(holder);
  // The code of the failed move.
  EXPECT_EQ(ForceDeleteFile(path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(test::PathExists(path));
  EXPECT_EQ(CountTempNames(folder), 0);  // the reserved temp name was given back
}

TEST(ForceDeleteFile, FileHeldWithDeleteSharingFreesItsName) {
  test::TempFolder folder;
  const std::wstring path = folder / L"shared.dll";
  test::WriteFileBytes(path, "old");
  // Sharing deletion lets ForceDeleteFile succeed although the file is still open here.
  UniqueFile holder = HoldOpen(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(holder);
  EXPECT_EQ(ForceDeleteFile(path), 0u);
  // A deleted file can keep its name until the last handle closes, so the holder lets go before
  // the path is checked.
  holder.reset();
  EXPECT_FALSE(test::PathExists(path));
}

// The one rule for the installer's temporary names, which the start-up sweep
// deletes and the uninstall counts as its own: the names force-delete and
// the unpacking make are among them.
TEST(TempFileNames, PrefixAndExtensionAsWritten) {
  // Prefix and extension must both match, case included, and nothing need stand between them:
  // ~Zd.tmp passes with just its 3 + 4 characters, while ~Zdtmp fails for want of the dot.
  const struct {
    const wchar_t* name;
    bool temporary;
  } cases[] = {
      {L"~Zd1A2B.tmp", true},   {L"~Zd.tmp", true},       {L"~Zdu3.tmp", true},
      {L"~Zd.x.tmp", true},     {L"~zd1A2B.tmp", false},  {L"~Zd1A2B.TMP", false},
      {L"a~Zd1A2B.tmp", false}, {L"~Zd1.tmp.bak", false}, {L"~Zdtmp", false},
      {L"~Zd", false},          {L".tmp", false},         {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    EXPECT_EQ(IsTempFileName(c.name), c.temporary);
  }
  // A read-only file cannot be deleted: force-delete moves it aside.
  test::TempFolder folder;
  const std::wstring path = folder / L"只读.dll";
  test::WriteFileBytes(path, "x");
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(ForceDeleteFile(path), 0u);
  // ListFolder joins names with a bar, so its result is a usable file name here only because the
  // moved file is alone in the folder.
  const std::wstring renamed = test::ListFolder(folder.path());
  EXPECT_TRUE(IsTempFileName(renamed)) << WideToUtf8(renamed);
  ::SetFileAttributesW((folder / renamed).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// One file in a folder of its own per case (names that differ only in case
// are one file on Windows); every text comparison is case-sensitive.
TEST(SweepTempFiles, DeletesExactlyTheMatchingFilesThatCanBeDeleted) {
  // kReadOnly and kInUse are given to names that do match, so what saves those files is their
  // state and not their name.
  enum class State { kPlain, kReadOnly, kInUse };
  const struct {
    const wchar_t* name;
    State state;
    bool deleted;
  } cases[] = {
      // clang-format off
      {L"~Zd1A2B.tmp", State::kPlain, true},
      {L"~Zd.tmp", State::kPlain, true},
      {L"~zd1A2B.tmp", State::kPlain, false},
      {L"~Zd1A2B.TMP", State::kPlain, false},
      {L"a~Zd1A2B.tmp", State::kPlain, false},
      {L"~Zd1A2B.tmp.bak", State::kPlain, false},
      {L"~Zd1.tmp", State::kReadOnly, false},
      {L"~Zd2.tmp", State::kInUse, false},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    test::TempFolder folder;
    const std::wstring path = folder / c.name;
    test::WriteFileBytes(path, "x");
    if (c.state == State::kReadOnly) {
      ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    // Declared outside the if so that the handle lives through the sweep, and after folder so that
    // it closes before folder's destructor removes the tree.
    UniqueFile holder;
    if (c.state == State::kInUse) holder = HoldOpen(path, FILE_SHARE_READ);
    SweepTempFiles(folder.path(), SweepReach::kWholeTree);
    // A file that stays must keep its exact name: unlike ForceDeleteFile, the sweep moves nothing
    // aside.
    EXPECT_EQ(test::ListFolder(folder.path()), c.deleted ? L"" : c.name);
    if (c.state == State::kReadOnly) ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The argument may end in a backslash or not; one that names no folder does
// nothing.
TEST(SweepTempFiles, TakesTheFolderWithOrWithoutBackslashAndNothingElse) {
  // The folder is made afresh for each case, so the table holds functions that build the argument
  // from it. path() ends in a backslash, which the second case cuts off. In the three cases marked
  // false, the matching file in the folder must survive, even when its own path is the argument.
  const struct {
    const char* label;
    std::wstring (*argument)(const test::TempFolder&);
    bool deleted;
  } cases[] = {
      {"with backslash", [](const test::TempFolder& f) { return f.path(); }, true},
      {"without backslash",
       [](const test::TempFolder& f) { return f.path().substr(0, f.path().size() - 1); }, true},
      {"missing folder", [](const test::TempFolder& f) { return f / L"missing"; }, false},
      {"a file", [](const test::TempFolder& f) { return f / L"~Zd1.tmp"; }, false},
      {"empty", [](const test::TempFolder&) { return std::wstring(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempFolder folder;
    test::WriteFileBytes(folder / L"~Zd1.tmp", "x");
    SweepTempFiles(c.argument(folder), SweepReach::kWholeTree);
    EXPECT_EQ(test::ListFolder(folder.path()), c.deleted ? L"" : L"~Zd1.tmp");
  }
}

TEST(SweepTempFiles, EntersSubfoldersAtAnyDepthAndNeverDeletesThem) {
  test::TempFolder folder;
  // The top subfolder itself bears a matching name, so this also shows that the rule is applied to
  // files and not to directories.
  const std::wstring deep = folder / L"~Zd1.tmp\\子目录\\c";
  // CreateDirectoryW makes one level per call, so parents come first.
  ASSERT_TRUE(::CreateDirectoryW((folder / L"~Zd1.tmp").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((folder / L"~Zd1.tmp\\子目录").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  test::WriteFileBytes(deep + L"\\~Zd9.tmp", "x");
  test::WriteFileBytes(deep + L"\\keep.txt", "x");
  test::WriteFileBytes(folder / L"~Zd1.tmp\\~ZdA.tmp", "x");
  SweepTempFiles(folder.path(), SweepReach::kWholeTree);
  // Of the two files in the deepest folder, ~Zd9.tmp goes and keep.txt stays. One level below the
  // start, ~ZdA.tmp goes and the subfolder remains.
  EXPECT_EQ(test::ListFolder(deep), L"keep.txt");
  EXPECT_EQ(test::ListFolder(folder / L"~Zd1.tmp"), L"子目录");
}

// A program started from Downloads or a drive's root sweeps that folder's
// own files only: the tree below is not the program's.
TEST(SweepTempFiles, FolderOnlyLeavesSubfoldersAlone) {
  test::TempFolder folder;
  ASSERT_TRUE(::CreateDirectoryW((folder / L"子目录").c_str(), nullptr));
  test::WriteFileBytes(folder / L"~Zd1.tmp", "x");
  test::WriteFileBytes(folder / L"子目录\\~Zd2.tmp", "x");
  // Both files match the naming rule; depth alone decides that ~Zd1.tmp goes and ~Zd2.tmp stays.
  SweepTempFiles(folder.path(), SweepReach::kFolderOnly);
  EXPECT_EQ(test::ListFolder(folder.path()), L"子目录");
  EXPECT_EQ(test::ListFolder(folder / L"子目录"), L"~Zd2.tmp");
}

// A junction or directory link may lead outside the folder, or back into it
// (a loop that recursion would follow until the stack ends): never entered.
TEST(SweepTempFiles, NeverEntersAReparsePoint) {
  // The bait lies in a second folder, so it can vanish only if the sweep goes through the link.
  test::TempFolder folder, elsewhere;
  test::WriteFileBytes(elsewhere / L"~Zd1.tmp", "x");
  const std::wstring link = folder / L"link";
  const std::wstring loop = folder / L"loop";
  // Creating the link may need a privilege or a system setting, and the result must also show the
  // reparse attribute, or the test would prove nothing; either lack skips it.
  if (!::CreateSymbolicLinkW(link.c_str(), elsewhere.path().c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged create */) ||
      (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system makes no directory link that shows as a reparse point (error "
                 << ::GetLastError() << ")";
  }
  ASSERT_TRUE(::CreateSymbolicLinkW(loop.c_str(), folder.path().c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2));
  SweepTempFiles(folder.path(), SweepReach::kWholeTree);
  // The links are then removed by RemoveDirectoryW, which takes the link and not its target. This
  // has to happen before folder is destroyed, because RemoveTree descends into whatever shows as a
  // directory.
  EXPECT_EQ(test::ListFolder(elsewhere.path()), L"~Zd1.tmp");
  ::RemoveDirectoryW(link.c_str());
  ::RemoveDirectoryW(loop.c_str());
}

// The sweep looks at attributes as well as names. This one does not itself prevent deletion, so
// the file survives by the sweep's own choice.
TEST(SweepTempFiles, AttributesOutsideTheMaskProtectAFile) {
  test::TempFolder folder;
  const std::wstring path = folder / L"~Zd1.tmp";
  test::WriteFileBytes(path, "x");
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  // The attribute is read back because a file system may drop it, and then the file would be an
  // ordinary match.
  if ((::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) == 0) {
    GTEST_SKIP() << "this file system does not keep FILE_ATTRIBUTE_NOT_CONTENT_INDEXED";
  }
  SweepTempFiles(folder.path(), SweepReach::kWholeTree);
  EXPECT_TRUE(test::PathExists(path));
}

}  // namespace
}  // namespace varnelo
