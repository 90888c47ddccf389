// The switch of a real install folder: renames on the disk with the journal
// in log\, a file held open that cannot be renamed, and a switch cut short
// that the next start finishes from its journal.
#include "release_switch/installation_switch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

// Release 1 installed, release 2's changed files staged: a.exe replaced,
// 数据\新.dat added, 旧.txt gone; b.dll unchanged.
class InstallationSwitchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateFolderTree(folder_.path() + L"log\\staging"), 0u);
    test::WriteFileBytes(folder_ / L"a.exe", "a1");
    test::WriteFileBytes(folder_ / L"b.dll", "b1");
    test::WriteFileBytes(folder_ / L"旧.txt", "old");
    test::WriteFileBytes(folder_ / L"log\\staging\\0.new", "a2");
    test::WriteFileBytes(folder_ / L"log\\staging\\1.new", "new");
  }

  bool Release2Installed() const {
    return test::ReadFileBytes(folder_ / L"a.exe") == "a2" &&
           test::ReadFileBytes(folder_ / L"b.dll") == "b1" &&
           test::ReadFileBytes(folder_ / L"数据\\新.dat") == "new" &&
           !test::PathExists(folder_ / L"旧.txt");
  }
  bool Release1Installed() const {
    return test::ReadFileBytes(folder_ / L"a.exe") == "a1" &&
           test::ReadFileBytes(folder_ / L"b.dll") == "b1" &&
           test::ReadFileBytes(folder_ / L"旧.txt") == "old" &&
           !test::PathExists(folder_ / L"数据\\新.dat");
  }
  std::wstring Journal() const { return folder_ / L"log\\switch.journal"; }

  const SwitchJournal journal_ = {{
      {"a.exe", "log\\staging\\0.new", "log\\staging\\0.old", true},
      {"数据\\新.dat", "log\\staging\\1.new", "log\\staging\\1.old", false},
      {"旧.txt", "", "log\\staging\\2.old", true},
  }};
  test::TempFolder folder_;
};

TEST_F(InstallationSwitchTest, SwitchesAndRemovesTheJournalAndTheOldFiles) {
  const InstallationSwitch result = SwitchInstallation(folder_.path(), journal_);
  EXPECT_EQ(result.outcome.end, SwitchEnd::kSwitched);
  EXPECT_EQ(result.journal_error, 0u);
  EXPECT_TRUE(Release2Installed());
  EXPECT_FALSE(test::PathExists(Journal()));
  EXPECT_EQ(test::ListFolder(folder_ / L"log\\staging"), L"");
}

TEST_F(InstallationSwitchTest, AFileHeldOpenPutsTheOldReleaseBack) {
  // Opened without FILE_SHARE_DELETE: it cannot be renamed while open.
  UniqueFile held(::CreateFileW((folder_ / L"旧.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const InstallationSwitch result = SwitchInstallation(folder_.path(), journal_);
  held.reset();
  EXPECT_EQ(result.outcome.end, SwitchEnd::kUndone);
  EXPECT_EQ(result.outcome.error, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Release1Installed());
  EXPECT_EQ(test::ReadFileBytes(folder_ / L"log\\staging\\0.new"), "a2");
  EXPECT_EQ(test::ReadFileBytes(folder_ / L"log\\staging\\1.new"), "new");
  EXPECT_FALSE(test::PathExists(Journal()));
}

TEST_F(InstallationSwitchTest, ASwitchCutShortIsFinishedAtTheNextStart) {
  EXPECT_FALSE(FinishCutSwitch(folder_.path()));  // no journal: nothing to do

  // Cut after a.exe's old file went aside and 新.dat came in.
  ASSERT_EQ(ReplaceFileContent(Journal(), WriteSwitchJournal(journal_)), 0u);
  ASSERT_TRUE(::MoveFileW((folder_ / L"a.exe").c_str(), (folder_ / L"log\\staging\\0.old").c_str()));
  ASSERT_EQ(CreateFolderTree(folder_ / L"数据"), 0u);
  ASSERT_TRUE(
      ::MoveFileW((folder_ / L"log\\staging\\1.new").c_str(), (folder_ / L"数据\\新.dat").c_str()));

  const std::optional<CutSwitch> cut = FinishCutSwitch(folder_.path());
  ASSERT_TRUE(cut);
  ASSERT_TRUE(cut->finished);
  EXPECT_EQ(cut->finished->outcome.end, SwitchEnd::kSwitched);
  EXPECT_TRUE(Release2Installed());
  EXPECT_FALSE(test::PathExists(Journal()));
}

TEST_F(InstallationSwitchTest, ADamagedJournalIsLeftAsItIs) {
  test::WriteFileBytes(Journal(), "varnelo-switch 1\na.exe\tlog\\staging\\0.new");
  const std::optional<CutSwitch> cut = FinishCutSwitch(folder_.path());
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->finished);
  EXPECT_EQ(cut->unreadable, JournalProblem::kNoEnd);
  EXPECT_TRUE(test::PathExists(Journal()));
  EXPECT_TRUE(Release1Installed());
}

}  // namespace
}  // namespace varnelo
