#include <gtest/gtest.h>

#include "installer/window_layout.h"
#include "installer/install_folder.h"

namespace varnelo {
namespace {

// The folder stays UTF-16 from the field to every path of the run: names
// outside the ANSI code page work, and a character is never taken for a
// backslash because of how a code page would encode it.
TEST(InstallDir, TrailingBackslashByLastCharacter) {
  struct Case {
    std::u16string field;
    std::u16string install_dir;
    bool too_short;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\Varnelo", u"C:\\Program Files\\Varnelo\\", false},
      {u"D:\\apps\\", u"D:\\apps\\", false},
      {u"", u"\\", true},
      {u"C:", u"C:\\", true},
      {u"C:\\", u"C:\\", true},
      {u"C:\\a", u"C:\\a\\", false},  // 4 characters gain the backslash and pass
      {u"C:\\安装", u"C:\\安装\\", false},
      // In code page 936 this character's second byte is 0x5C; it is still a
      // character, and the folder gets its backslash.
      {u"C:\\刓", u"C:\\刓\\", false},
      // Characters outside code page 936 are kept.
      {u"C:\\\u0E01\u0E02", u"C:\\\u0E01\u0E02\\", false},
      {u"C:\\한글", u"C:\\한글\\", false},
  };
  for (const Case& c : cases) {
    const std::u16string dir = FixInstallDir(c.field);
    EXPECT_EQ(dir, c.install_dir);
    EXPECT_EQ(IsInstallDirTooShort(dir), c.too_short);
  }
}

// The default follows the rights of the process: Program Files where it may
// create a folder there, the user's own programs folder where not.
TEST(DefaultInstallFolder, FollowsWhatThisProcessMayCreate) {
  const std::u16string program_files = u"C:\\Program Files";
  const std::u16string user_programs = u"C:\\Users\\王伟\\AppData\\Local\\Programs";
  struct Case {
    const char* what;
    DefaultFolderFacts facts;
    std::u16string folder;
  };
  const Case cases[] = {
      {"started as administrator", {program_files, true, user_programs},
       u"C:\\Program Files\\Varnelo"},
      {"an unelevated user", {program_files, false, user_programs},
       u"C:\\Users\\王伟\\AppData\\Local\\Programs\\Varnelo"},
      {"another drive's Program Files, open", {u"D:\\Programme\\", true, user_programs},
       u"D:\\Programme\\Varnelo"},
      {"no user's folder known", {program_files, false, u""}, u"C:\\Program Files\\Varnelo"},
      {"nothing known", {u"", false, u""}, u"C:\\Program Files\\Varnelo"},
      {"only the user's folder known", {u"", false, user_programs},
       u"C:\\Users\\王伟\\AppData\\Local\\Programs\\Varnelo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseDefaultInstallFolder(c.facts), c.folder);
  }
}

TEST(BrowsedFolder, DesktopAndDriveRootsAreRefused) {
  const std::u16string desktop = u"C:\\Users\\Wei\\Desktop";
  struct Case {
    std::u16string chosen;
    BrowseVerdict verdict;
  };
  const Case cases[] = {
      {u"C:\\Users\\Wei\\Desktop", BrowseVerdict::kRefuseDesktop},
      {u"c:\\users\\WEI\\desktop", BrowseVerdict::kRefuseDesktop},
      {u"C:\\Users\\Wei\\Desktop\\Apps", BrowseVerdict::kAccept},
      {u"C:\\Users\\Wei\\Desktop\\", BrowseVerdict::kAccept},  // not the same text
      {u"C:\\", BrowseVerdict::kRefuseRoot},
      {u"D:\\a", BrowseVerdict::kAccept},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeBrowsedFolder(c.chosen, desktop), c.verdict);
  // Only ASCII letters are folded: a desktop that differs in the case of a
  // non-ASCII letter is another folder.
  EXPECT_EQ(
      JudgeBrowsedFolder(u"C:\\Users\\\u00C9lise\\Desktop", u"C:\\Users\\\u00E9lise\\Desktop"),
      BrowseVerdict::kAccept);
  EXPECT_EQ(LowerAsciiCase(u"ABC\u00C9xyz"), u"abc\u00C9xyz");
}

TEST(WindowLayout, UpdateModeMovesTheRunPanelAndShortensTheWindow) {
  const WindowLayout install = DesignLayout(true);
  const WindowLayout update = DesignLayout(false);
  EXPECT_EQ(install.client_width, 499);
  EXPECT_EQ(install.client_height, 238);
  EXPECT_EQ(install.run_panel.left, 24);
  EXPECT_EQ(install.run_panel.top, 96);
  EXPECT_EQ(update.run_panel.left, 24);
  EXPECT_EQ(update.run_panel.top, 16);
  EXPECT_EQ(update.client_height, 238 - 73);
  // The label sits above the field with 3 pixels between them.
  EXPECT_EQ(install.folder_label.top + install.folder_label.height + 3, install.folder_edit.top);
}

TEST(WindowLayout, ScalingKeepsEdgesFlush) {
  const WindowLayout at144 = ScaleToDpi(DesignLayout(true), 144);
  EXPECT_EQ(at144.client_width, 749);  // 499 * 1.5, rounded
  EXPECT_EQ(at144.client_height, 357);
  EXPECT_EQ(at144.folder_panel.left, 36);
  EXPECT_EQ(at144.folder_panel.width, 680);  // edges 36 and 716
  EXPECT_EQ(at144.font_height, 17);
  const WindowLayout at96 = ScaleToDpi(DesignLayout(true), 96);
  EXPECT_EQ(at96.progress_bar.width, 353);
  EXPECT_EQ(at96.font_height, 11);
}

}  // namespace
}  // namespace varnelo
