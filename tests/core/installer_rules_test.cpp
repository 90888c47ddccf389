#include <gtest/gtest.h>

#include <map>

#include "installer/window_layout.h"
#include "installer/install_folder.h"

namespace varnelo {
namespace {

// A stand-in for code page 936 that knows just the characters these tests use.
class FakeGbk final : public AnsiCodePage {
 public:
  std::string FromText(std::u16string_view text) const override {
    static const std::map<char16_t, std::string> kTable = {
        {u'刓', "\x83\x5C"}, {u'安', "\xB0\xB2"}, {u'装', "\xD7\xB0"}};
    std::string out;
    for (char16_t c : text) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (auto it = kTable.find(c); it != kTable.end()) {
        out += it->second;
      } else {
        out.push_back('?');  // the code page's default character
      }
    }
    return out;
  }
  std::u16string ToText(std::string_view) const override { return {}; }
};

TEST(InstallDir, TrailingBackslashByLastByte) {
  const FakeGbk gbk;
  struct Case {
    std::u16string field;
    std::string install_dir;
    bool too_short;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\Varnelo", "C:\\Program Files\\Varnelo\\", false},
      {u"D:\\apps\\", "D:\\apps\\", false},
      {u"", "\\", true},
      {u"C:", "C:\\", true},
      {u"C:\\", "C:\\", true},
      {u"C:\\a", "C:\\a\\", false},  // 4 characters gain the backslash and pass
      {u"C:\\安装", "C:\\\xB0\xB2\xD7\xB0\\", false},
      // The last character's second byte is 0x5C: counted as a backslash.
      {u"C:\\刓", "C:\\\x83\x5C", false},
      // Characters the code page cannot hold become its default character.
      {u"C:\\\u0E01\u0E02", "C:\\??\\", false},
  };
  for (const Case& c : cases) {
    const std::string dir = FixInstallDir(c.field, gbk);
    EXPECT_EQ(dir, c.install_dir);
    EXPECT_EQ(IsInstallDirTooShort(dir), c.too_short) << dir;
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
  EXPECT_EQ(install.client_height, 218);
  EXPECT_EQ(install.run_panel.left, 24);
  EXPECT_EQ(install.run_panel.top, 96);
  EXPECT_EQ(update.run_panel.left, 24);
  EXPECT_EQ(update.run_panel.top, 16);
  EXPECT_EQ(update.client_height, 218 - 73);
  // The label sits above the field with 3 pixels between them.
  EXPECT_EQ(install.folder_label.top + install.folder_label.height + 3, install.folder_edit.top);
}

TEST(WindowLayout, ScalingKeepsEdgesFlush) {
  const WindowLayout at144 = ScaleToDpi(DesignLayout(true), 144);
  EXPECT_EQ(at144.client_width, 749);  // 499 * 1.5, rounded
  EXPECT_EQ(at144.client_height, 327);
  EXPECT_EQ(at144.folder_panel.left, 36);
  EXPECT_EQ(at144.folder_panel.width, 680);  // edges 36 and 716
  EXPECT_EQ(at144.font_height, 17);
  const WindowLayout at96 = ScaleToDpi(DesignLayout(true), 96);
  EXPECT_EQ(at96.progress_bar.width, 353);
  EXPECT_EQ(at96.font_height, 11);
}

}  // namespace
}  // namespace varnelo
