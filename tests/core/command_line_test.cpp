// The command line, the exit codes and the Apps & features values: the
// rules behind unattended runs and uninstalling, free of Windows.
#include <gtest/gtest.h>

#include "installer/command_line.h"
#include "installer/exit_codes.h"
#include "installer/run_failures.h"
#include "installer/uninstall_entry_values.h"
#include "installer/user_texts.h"

namespace varnelo {
namespace {

// Serves only the messages of failing tests. Each UTF-16 unit outside ASCII becomes a question
// mark, so a character made of a surrogate pair gives two, and different texts can look alike. The
// comparisons themselves use the full strings.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

TEST(CommandLine, SwitchesAndTheFolderThatTakesTheRestOfTheLine) {
  struct Case {
    std::u16string arguments;
    bool silent, uninstall;
    // An empty optional means that the switch was not given. A switch given without a value is an
    // error instead, as the refused lines show, so a parsed folder or log is not an empty text.
    std::optional<std::u16string> folder, log;
  };
  // Switches match in any case, and quotes may enclose just the value or the whole argument;
  // either way they are taken off. Because /D= takes the rest of the line, a /LOG= meant as a
  // switch has to stand before it: in the row with D:\a the text /LOG=x ends up in the folder and
  // no log is set.
  const Case cases[] = {
      {u"/S", true, false, {}, {}},
      {u"  /s  ", true, false, {}, {}},
      {u"/uninstall", false, true, {}, {}},
      {u"/UNINSTALL /S", true, true, {}, {}},
      {u"/S /D=C:\\Program Files\\My Apps\\Varnelo", true, false,
       u"C:\\Program Files\\My Apps\\Varnelo", {}},
      // Everything after /D= is the folder, blanks inside and switch-like
      // text included; blanks at its end are not.
      {u"/S /D=D:\\a  b\\/S /LOG=x  ", true, false, u"D:\\a  b\\/S /LOG=x", {}},
      {u"/d=C:\\安装 目录", false, false, u"C:\\安装 目录", {}},
      {u"/uninstall /S /LOG=u.log", true, true, {}, u"u.log"},
      {u"/S /D=\"C:\\quoted folder\"", true, false, u"C:\\quoted folder", {}},
      {u"/LOG=C:\\logs\\setup.log /S", true, false, {}, u"C:\\logs\\setup.log"},
      {u"/S /LOG=\"C:\\my logs\\a b.log\" /D=E:\\x", true, false, u"E:\\x",
       u"C:\\my logs\\a b.log"},
      {u"\"/LOG=C:\\my logs\\c.log\" /uninstall", false, true, {}, u"C:\\my logs\\c.log"},
      // /D= inside a quoted /LOG= value is part of that value.
      {u"/LOG=\"C:\\x /D=y\\l.txt\" /S", true, false, {}, u"C:\\x /D=y\\l.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.arguments));
    const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    // On a failure, prints the argument the parser refused, which tells more than the error's
    // number.
    EXPECT_EQ(parsed.error, CommandLineError::kNone) << Narrow(parsed.argument);
    EXPECT_EQ(parsed.line.silent, c.silent);
    EXPECT_EQ(parsed.line.uninstall, c.uninstall);
    EXPECT_EQ(parsed.line.install_folder, c.folder);
    EXPECT_EQ(parsed.line.log_file, c.log);
  }
}

// The copy that takes over an uninstall is told its handles after the
// original's own arguments.
TEST(CommandLine, AnUninstallsHandOffComesAfterItsArguments) {
  const ParsedCommandLine parsed =
      ParseCommandLine(u"/uninstall /S /LOG=\"C:\\my logs\\u.log\" /HANDOFF=1234,5678");
  EXPECT_EQ(parsed.error, CommandLineError::kNone);
  EXPECT_TRUE(parsed.line.uninstall && parsed.line.silent);
  EXPECT_EQ(parsed.line.log_file, u"C:\\my logs\\u.log");
  // The parser keeps the two numbers as one text and does not split or check them here.
  EXPECT_EQ(parsed.line.handoff, u"1234,5678");
  // Without the switch the hand-off is absent rather than empty, so an uninstall started by the
  // user can be told from its copy.
  EXPECT_FALSE(ParseCommandLine(u"/uninstall").line.handoff);
}

// Each refusal is checked at three levels: the kind of error, the argument it blames and the
// sentence built from both. The sentence comes from the parsed result alone, so the parser has to
// record enough for it.
TEST(CommandLine, RefusedLinesNameTheArgument) {
  struct Case {
    std::u16string arguments;
    CommandLineError error;
    std::u16string argument;
    std::wstring text;
  };
  // What is named differs by error. An unknown argument or a log without /S or /uninstall is
  // quoted as typed, value included, but a folder given with /uninstall is named by its switch
  // only. For /D= followed by blanks, trimming the end leaves nothing, which is the same as no
  // value. The emoji is two UTF-16 units, which must reach the wide text together whatever the
  // size of wchar_t.
  const Case cases[] = {
      {u"/S /quiet", CommandLineError::kUnknownArgument, u"/quiet", L"无法识别的命令行参数:/quiet"},
      {u"/SS", CommandLineError::kUnknownArgument, u"/SS", L"无法识别的命令行参数:/SS"},
      // The hand-off of an uninstall to its copy is no switch of its own.
      {u"/S /HANDOFF=12,34", CommandLineError::kUnknownArgument, u"/HANDOFF=12,34",
       L"无法识别的命令行参数:/HANDOFF=12,34"},
      // /D= must be an argument of its own: "x/D=..." is not the folder.
      {u"/S x/D=C:\\a", CommandLineError::kUnknownArgument, u"x/D=C:\\a",
       L"无法识别的命令行参数:x/D=C:\\a"},
      {u"/S /D=", CommandLineError::kEmptyValue, u"/D=", L"命令行参数缺少内容:/D="},
      {u"/S /D=   ", CommandLineError::kEmptyValue, u"/D=", L"命令行参数缺少内容:/D="},
      {u"/LOG= /S", CommandLineError::kEmptyValue, u"/LOG=", L"命令行参数缺少内容:/LOG="},
      {u"/uninstall /D=C:\\x", CommandLineError::kFolderWithUninstall, u"/D=",
       L"/D= 不能与 /uninstall 一起使用"},
      {u"/LOG=a.log /D=C:\\x", CommandLineError::kLogWithWindow, u"/LOG=a.log",
       L"/LOG= 只能与 /S 或 /uninstall 一起使用"},
      // An argument beyond the Basic Multilingual Plane is named whole.
      {u"/S /\U0001F600", CommandLineError::kUnknownArgument, u"/\U0001F600",
       L"无法识别的命令行参数:/\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.arguments));
    const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.argument, c.argument);
    EXPECT_EQ(CommandLineErrorText(parsed), c.text);
  }
}

// /PROXY= stands in for the user's Internet settings, with /S or in the
// window alike; only a proxy's address or DIRECT is taken.
TEST(CommandLine, ProxySwitch) {
  // The text as typed and the route made from it are both kept: direct stays in lower case in the
  // one and becomes a direct hop in the other. With /D= behind it, the proxy ends at the blank and
  // the folder takes the rest.
  const struct {
    std::u16string arguments;
    std::u16string given;
    ProxyRoute route;
    std::optional<std::u16string> folder;
  } cases[] = {
      {u"/S /PROXY=127.0.0.1:3128", u"127.0.0.1:3128", {ProxyHopTo({"127.0.0.1", 3128})}, {}},
      {u"/proxy=proxy.corp:8080 /D=C:\\a b", u"proxy.corp:8080",
       {ProxyHopTo({"proxy.corp", 8080})}, u"C:\\a b"},
      {u"/S /PROXY=direct /LOG=x.log", u"direct", {DirectHop()}, {}},
      {u"\"/PROXY=DIRECT\"", u"DIRECT", {DirectHop()}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.arguments));
    const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.error, CommandLineError::kNone) << Narrow(parsed.argument);
    EXPECT_EQ(parsed.line.proxy, c.given);
    EXPECT_EQ(parsed.line.proxy_route, c.route);
    EXPECT_EQ(parsed.line.install_folder, c.folder);
  }
  // No switch leaves the route absent, which is different from a direct route; DIRECT has to be
  // asked for.
  EXPECT_FALSE(ParseCommandLine(u"/S").line.proxy_route.has_value());
  // A host needs a port, a port has to fit in 16 bits, so 99999 is refused, and a list such as
  // a:1;b:2 is refused because just one proxy can be named. The blamed argument includes the
  // value, except where there was none.
  const struct {
    std::u16string arguments;
    CommandLineError error;
    std::u16string argument;
    std::wstring text;
  } refused[] = {
      {u"/S /PROXY=", CommandLineError::kEmptyValue, u"/PROXY=", L"命令行参数缺少内容:/PROXY="},
      {u"/S /PROXY=proxy", CommandLineError::kInvalidProxy, u"/PROXY=proxy",
       L"/PROXY= 只能是 主机:端口 或 DIRECT:/PROXY=proxy"},
      {u"/S /PROXY=a:1;b:2", CommandLineError::kInvalidProxy, u"/PROXY=a:1;b:2",
       L"/PROXY= 只能是 主机:端口 或 DIRECT:/PROXY=a:1;b:2"},
      {u"/PROXY=a:99999", CommandLineError::kInvalidProxy, u"/PROXY=a:99999",
       L"/PROXY= 只能是 主机:端口 或 DIRECT:/PROXY=a:99999"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(Narrow(c.arguments));
    const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.argument, c.argument);
    EXPECT_EQ(CommandLineErrorText(parsed), c.text);
  }
}

// Spaces and tabs count as blanks, and a blank in front of a switch does not hide it.
TEST(CommandLine, OnlyBlanksIsNoCommandLine) {
  EXPECT_TRUE(HasNoArguments(u""));
  EXPECT_TRUE(HasNoArguments(u" \t "));
  EXPECT_FALSE(HasNoArguments(u" /S"));
}

// An accepted folder comes back with exactly one backslash at its end, whether it was given with
// none or several, so file names can be appended directly. A refused one comes back empty, so a
// caller must look at the verdict before using the folder.
TEST(CommandLineFolder, TheFolderFieldsRulesAndAFullPath) {
  // The desktop is passed in rather than asked of the system, which lets the rule be tested
  // anywhere. It is matched without regard to case or a backslash at the end.
  const std::u16string desktop = u"C:\\users\\wine\\Desktop";
  struct Case {
    std::u16string folder;
    CommandLineFolderVerdict verdict;
    std::u16string install_folder;
  };
  // A root is a drive with nothing but backslashes after it, or a network path with no folder
  // below its share. C:Varnelo depends on the current folder of drive C and \Varnelo on the
  // current drive, so neither is a full path although both look close to one.
  const Case cases[] = {
      {u"C:\\Program Files\\Varnelo", CommandLineFolderVerdict::kAccept,
       u"C:\\Program Files\\Varnelo\\"},
      {u"D:\\带 空格\\Varnelo\\\\", CommandLineFolderVerdict::kAccept, u"D:\\带 空格\\Varnelo\\"},
      {u"\\\\server\\share\\Varnelo", CommandLineFolderVerdict::kAccept,
       u"\\\\server\\share\\Varnelo\\"},
      {u"c:\\USERS\\wine\\desktop\\", CommandLineFolderVerdict::kRefuseDesktop, u""},
      {u"C:\\", CommandLineFolderVerdict::kRefuseRoot, u""},
      {u"E:\\\\", CommandLineFolderVerdict::kRefuseRoot, u""},
      {u"\\\\server\\share", CommandLineFolderVerdict::kRefuseRoot, u""},
      {u"\\\\server", CommandLineFolderVerdict::kRefuseRoot, u""},
      {u"Varnelo", CommandLineFolderVerdict::kRefuseRelative, u""},
      {u"C:Varnelo", CommandLineFolderVerdict::kRefuseRelative, u""},
      {u"\\Varnelo", CommandLineFolderVerdict::kRefuseRelative, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.folder));
    const CommandLineFolder judged = JudgeCommandLineFolder(c.folder, desktop);
    EXPECT_EQ(judged.verdict, c.verdict);
    EXPECT_EQ(judged.install_folder, c.install_folder);
  }
  // Only this refusal quotes the folder; the texts for a root and the desktop are the same
  // whatever the folder, and acceptance has no text.
  EXPECT_EQ(CommandLineFolderText(CommandLineFolderVerdict::kRefuseRelative, u"x"),
            L"安装目录必须是完整路径:x");
  EXPECT_EQ(CommandLineFolderText(CommandLineFolderVerdict::kRefuseRoot, u"C:\\"),
            L"程序不能安装在根目录，请重新选择安装目录！");
  EXPECT_EQ(CommandLineFolderText(CommandLineFolderVerdict::kRefuseDesktop, u"C:\\x"),
            L"程序不能安装在桌面，请重新选择安装目录！");
  EXPECT_EQ(CommandLineFolderText(CommandLineFolderVerdict::kAccept, u"C:\\x"), L"");
  // Browse refuses with the same words.
  EXPECT_EQ(BrowseRefusalText(BrowseVerdict::kRefuseRoot),
            CommandLineFolderText(CommandLineFolderVerdict::kRefuseRoot, u"C:\\"));
  EXPECT_EQ(BrowseRefusalText(BrowseVerdict::kRefuseDesktop),
            CommandLineFolderText(CommandLineFolderVerdict::kRefuseDesktop, u"C:\\x"));
  EXPECT_EQ(BrowseRefusalText(BrowseVerdict::kAccept), L"");
}

// Sends one failure after another through ReportFailure and looks only at the exit code, the part
// of the report an unattended run can act on.
TEST(ExitCodes, EveryFailureKindHasItsCode) {
  struct Case {
    RunError error;
    std::wstring path;
    ExitCode code;
  };
  // For a failed transfer the kind does not settle the code; the path does. kFetch, kTooSlow and
  // kTooLarge on the list or its timestamp in the log folder give kList, while kFetch on 7z.dll
  // gives kArchive. A new file fetched as part of the list would need the same distinction.
  const Case cases[] = {
      {RunError::kFetch, L"log\\files.msgpack", ExitCode::kList},
      {RunError::kTooSlow, L"log\\files.msgpack", ExitCode::kList},
      {RunError::kTooLarge, L"log\\files.msgpack", ExitCode::kList},
      {RunError::kFetch, L"log\\files.timestamp", ExitCode::kList},
      {RunError::kTooLarge, L"log\\files.timestamp", ExitCode::kList},
      {RunError::kFetch, L"数据\\资源包.bin", ExitCode::kArchive},
      {RunError::kFetch, L"7z.dll", ExitCode::kArchive},
      {RunError::kTooSlow, L"a.txt", ExitCode::kArchive},
      {RunError::kListMissing, L"", ExitCode::kList},
      {RunError::kListUnreadable, L"", ExitCode::kList},
      {RunError::kListSignature, L"", ExitCode::kList},
      {RunError::kListRollback, L"", ExitCode::kList},
      {RunError::kListExpired, L"", ExitCode::kList},
      {RunError::kListTimestampSignature, L"", ExitCode::kList},
      {RunError::kListTimestampInvalid, L"", ExitCode::kList},
      {RunError::kListTimestampMismatch, L"", ExitCode::kList},
      {RunError::kTrustRecordDamaged, L"C:\\x\\log\\files.trust", ExitCode::kList},
      {RunError::kInstallationLocked, L"C:\\Program Files\\Varnelo\\", ExitCode::kFolder},
      {RunError::kPackIndexSignature, L"", ExitCode::kList},
      {RunError::kPackIndexInvalid, L"", ExitCode::kList},
      {RunError::kUnsafePath, L"..\\x", ExitCode::kList},
      {RunError::kUnpack, L"a.txt", ExitCode::kArchive},
      {RunError::kLibraryMismatch, L"C:\\x\\7z.dll", ExitCode::kArchive},
      {RunError::kDigestMismatch, L"a.txt", ExitCode::kDigest},
      {RunError::kWorkFolder, L"C:\\x\\log\\", ExitCode::kFolder},
      {RunError::kDiskReserve, L"a.txt", ExitCode::kDisk},
      {RunError::kLocalFile, L"C:\\x\\a", ExitCode::kDisk},
      {RunError::kDeleteTempList, L"C:\\x\\log\\files.msgpack.tmp", ExitCode::kDisk},
      {RunError::kMove, L"a.txt", ExitCode::kDisk},
      {RunError::kMoveRetry, L"a.txt", ExitCode::kDisk},
      {RunError::kTargetPath, L"a.txt", ExitCode::kDisk},
      {RunError::kSwitchUnfinished, L"a.txt", ExitCode::kDisk},
      {RunError::kCancelled, L"", ExitCode::kCancelled},
      {RunError::kUnexpected, L"", ExitCode::kUnexpected},
  };
  for (const Case& c : cases) {
    // The number is that of the error's kind, and transfer kinds appear in several rows, so the
    // path is needed as well to find the failing one.
    SCOPED_TRACE(static_cast<int>(c.error));
    EXPECT_EQ(ReportFailure(Failure(c.error, c.path), L"").exit_code, c.code);
  }
  // A shortcut that cannot be made, at whatever step, is of no kind of its own.
  for (const ShortcutStep step : {ShortcutStep::kLinkObject, ShortcutStep::kLinkFields,
                                  ShortcutStep::kFolder, ShortcutStep::kSave}) {
    ShortcutFailure failure;
    failure.step = step;
    EXPECT_EQ(ReportFailure(failure, L"").exit_code, ExitCode::kUnexpected);
  }
  // The numbers are a promise to scripts.
  EXPECT_EQ(static_cast<int>(ExitCode::kSuccess), 0);
  // The table above compares codes by name and would still pass if the enumeration were
  // renumbered. Comparing plain numbers catches an entry inserted in the middle.
  EXPECT_EQ(static_cast<int>(ExitCode::kCancelled), 3);
  EXPECT_EQ(static_cast<int>(ExitCode::kList), 5);
  EXPECT_EQ(static_cast<int>(ExitCode::kNothingToUninstall), 9);
}

// The folder is passed with its closing backslash. The install location drops it, while the icon
// and both commands put a file name straight after it.
TEST(UninstallEntry, ValuesOfAnInstallation) {
  const UninstallEntryValues v =
      MakeUninstallEntry(u"C:\\Program Files\\Varnelo 安装\\", u"1.2.0.0", 2049, {2024, 3, 7});
  EXPECT_EQ(v.display_name, u"Varnelo");
  EXPECT_EQ(v.display_version, u"1.2.0.0");
  EXPECT_EQ(v.publisher, u"Varnelo");
  EXPECT_EQ(v.install_location, u"C:\\Program Files\\Varnelo 安装");
  EXPECT_EQ(v.display_icon, u"C:\\Program Files\\Varnelo 安装\\Zolmar.exe");
  // The quotes are needed because the path holds blanks: without them the command would break off
  // after C:\Program. The quiet command is the same with /S added.
  EXPECT_EQ(v.uninstall_string, u"\"C:\\Program Files\\Varnelo 安装\\VarneloSetup.exe\" /uninstall");
  EXPECT_EQ(v.quiet_uninstall_string,
            u"\"C:\\Program Files\\Varnelo 安装\\VarneloSetup.exe\" /uninstall /S");
  EXPECT_EQ(v.estimated_size_kib, 3u);  // 2049 bytes: three KiB begun
  EXPECT_EQ(v.install_date, u"20240307");
  EXPECT_EQ(MakeUninstallEntry(u"D:\\x\\", u"", 0, {}).estimated_size_kib, 0u);
  EXPECT_EQ(MakeUninstallEntry(u"D:\\x\\", u"", 2048, {}).estimated_size_kib, 2u);
  // 2^45 bytes are 2^35 KiB, more than 32 bits hold. The size stops at the largest value; cut to
  // 32 bits it would come out as 0.
  EXPECT_EQ(MakeUninstallEntry(u"D:\\x\\", u"", 1ull << 45, {}).estimated_size_kib, 0xFFFFFFFFu);
}

// The version is the calendar date, in UTC, of a count of seconds since 1970, with month and day
// padded to two digits.
TEST(UninstallEntry, DatesAndVersions) {
  struct Case {
    int64_t seconds;
    std::u16string version;
  };
  // 86399 is the last second of the first day and 86400 the first of the next. For -1 the division
  // into days has to round down: rounding towards zero would give day 0 and so 1970.01.01 instead
  // of the day before.
  const Case cases[] = {
      {0, u"1970.01.01"},
      {86399, u"1970.01.01"},
      {86400, u"1970.01.02"},
      {951782400, u"2000.02.29"},   // a leap day of a year divisible by 400
      {1709769600, u"2024.03.07"},
      {4107542399, u"2100.02.28"},  // 2100 has no 29 February
      {4107542400, u"2100.03.01"},
      {-1, u"1969.12.31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(VersionFromPublished(c.seconds), c.version);
  }
  // The year is padded to four digits, so the text keeps its eight characters and its fields stay
  // in place.
  EXPECT_EQ(InstallDateText({987, 1, 2}), u"09870102");
  // The four numbers are joined as they are, without padding; 65535 is the largest that a 16-bit
  // field of a Windows file version holds.
  EXPECT_EQ(FileVersionText(1, 0, 65535, 7), u"1.0.65535.7");
}

}  // namespace
}  // namespace varnelo
