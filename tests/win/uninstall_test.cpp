// Removing an installation and its Apps & features entry under Wine, on
// folders made here: the kept list read back, what goes, what stays (the
// user's files, a file that cannot be removed), the question and the exit
// codes, and the entry's values as the registry holds them. The real program's runs are in
// tests/e2e/unattended_e2e_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <windows.h>

#include <string>
#include <vector>

#include "format/file_list.h"
#include "format/signed_list.h"
#include "update/kept_list.h"
#include "installer/run_log.h"
#include "installer/shell_integration.h"
#include "installer/uninstall_entry.h"
#include "installer/uninstall_run.h"
#include "installer/uninstaller.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

const std::wstring kBuild = VARNELO_TEST_WINE_BINARY_DIR;
// Entries of these tests live below a key of their own.
const std::wstring kTestKey = L"Software\\VarneloTests\\Uninstall\\Varnelo";
const std::wstring kOtherTestKey = L"Software\\VarneloTests\\Uninstall\\Other";

std::string Str8(const std::string& utf8) {
  return std::string("\xD9", 1) + static_cast<char>(utf8.size()) + utf8;
}

// A list {"files": {path: md5, ...}} (and "published" when given), as the
// worker keeps it.
std::string ListBytes(const std::vector<std::wstring>& paths, std::optional<uint32_t> published = {}) {
  std::string bytes(1, static_cast<char>(published ? 0x82 : 0x81));
  bytes += "\xA5" "files";
  bytes += static_cast<char>(0x80 | paths.size());
  for (const std::wstring& path : paths) {
    bytes += Str8(WideToUtf8(path)) + Str8(std::string(32, '0'));
  }
  if (published) {
    bytes += "\xA9" "published" "\xCE";
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(*published >> shift);
  }
  return bytes;
}

// The test entry's values, below HKEY_CURRENT_USER.
std::optional<std::wstring> EntryText(const std::wstring& key, const wchar_t* name) {
  return test::RegistryText(HKEY_CURRENT_USER, key, name);
}
std::optional<DWORD> EntryNumber(const std::wstring& key, const wchar_t* name) {
  return test::RegistryNumber(HKEY_CURRENT_USER, key, name);
}

std::wstring NoBackslash(std::wstring folder) {
  folder.pop_back();
  return folder;
}

const std::vector<std::wstring> kListed = {L"Zolmar.exe", L"zolmar64.dll", L"VarneloSetup.exe",
                                           L"数据\\资源包.bin", L"深\\层\\说明.txt"};

// An installation as a completed run leaves it, with leftovers of earlier
// runs (a renamed-aside file, something in log\).
void MakeInstallation(const std::wstring& folder) {
  for (const std::wstring& path : kListed) {
    EXPECT_EQ(CreateFolderTree(FolderOfPath(folder + path)), 0u);
    test::WriteFileBytes(folder + path, "product file");
  }
  EXPECT_EQ(CreateFolderTree(folder + L"log"), 0u);
  test::WriteFileBytes(folder + L"log\\files.msgpack", ListBytes(kListed));
  test::WriteFileBytes(folder + L"log\\unpack-3", "left by a run");
  test::WriteFileBytes(folder + L"7z.dll", "library");
  test::WriteFileBytes(folder + L"~Zd12.tmp", "renamed aside by an update");
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VarneloTests"); }

  UninstallServices Services() {
    UninstallServices services;
    services.is_windows_64bit = [] { return true; };
    services.run_and_wait = [this](const std::wstring& command) {
      events_.push_back(L"run " + command);
      return ProcessRun{ProcessRunState::kExited, 0, 0};
    };
    services.remove_shortcuts = [this](const std::wstring& name, const std::wstring& target) {
      events_.push_back(L"shortcuts " + name + L"|" + target);
      return std::vector<std::wstring>{};
    };
    services.uninstall_key_path = kTestKey;
    return services;
  }

  void WriteEntry(const std::wstring& key, const std::wstring& folder) {
    ASSERT_EQ(WriteUninstallEntry(MakeUninstallEntry(FromWide(folder), u"1.0", 10, {2024, 1, 2}),
                                  key),
              ERROR_SUCCESS);
  }

  std::vector<std::wstring> events_;
};

TEST_F(Uninstall, TakesAwayTheProductAndLeavesTheUsersFiles) {
  test::TempFolder parent;
  const std::wstring folder = parent / L"Varnelo 安装\\";
  MakeInstallation(folder);
  test::WriteFileBytes(folder + L"我的笔记.txt", "the user's");
  test::WriteFileBytes(folder + L"数据\\我的数据.bin", "the user's too");
  WriteEntry(kTestKey, folder);

  const UninstallReport report = UninstallFrom(folder, Services());
  EXPECT_EQ(report.outcome, UninstallOutcome::kRemoved);
  const std::vector<std::wstring> expected = {
      L"run " + RegistrationCommand(Registration::kUnregister, SystemFolder(), folder, true),
      L"shortcuts Varnelo|" + folder + L"Zolmar.exe"};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(RegistrationCommand(Registration::kUnregister, L"C:\\windows\\system32", folder, true),
            L"\"C:\\windows\\system32\\regsvr32.exe\" /u /s \"" + folder + L"zolmar64.dll\"");
  // The listed files, 7z.dll, log\, the old renamed-aside file and the
  // emptied folders are gone; the user's files and their folders stay.
  EXPECT_EQ(test::ListFolder(folder), L"我的笔记.txt|数据");
  EXPECT_EQ(test::ListFolder(folder + L"数据"), L"我的数据.bin");
  EXPECT_EQ(report.folder_with_other_files, NoBackslash(folder));
  EXPECT_TRUE(report.renamed_aside.empty());
  EXPECT_EQ(UninstallReportText(report),
            L"Varnelo 已卸载。\r\n以下文件夹中仍有其他文件，未被删除:\r\n" + NoBackslash(folder));
  EXPECT_FALSE(UninstallEntryLocation(kTestKey));

  // Nothing is left to do the second time.
  events_.clear();
  EXPECT_EQ(UninstallFrom(folder, Services()).outcome, UninstallOutcome::kNothingInstalled);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(test::ListFolder(folder), L"我的笔记.txt|数据");
}

TEST_F(Uninstall, AFolderOfTheProductAloneGoesWhole) {
  test::TempFolder parent;
  const std::wstring folder = parent / L"Varnelo\\";
  MakeInstallation(folder);
  ::SetFileAttributesW((folder + L"Zolmar.exe").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteEntry(kTestKey, folder);
  const UninstallReport report = UninstallFrom(folder, Services());
  EXPECT_EQ(report.outcome, UninstallOutcome::kRemoved);
  EXPECT_FALSE(test::PathExists(folder));
  EXPECT_EQ(test::ListFolder(parent.path()), L"");
  EXPECT_EQ(UninstallReportText(report), L"Varnelo 已卸载。");
  EXPECT_FALSE(UninstallEntryLocation(kTestKey));
}

// The program that started the uninstall from the install folder waits for
// the copy that does the work: its file is left for the end, and a folder
// that holds nothing else counts as removed (the copy deletes both once the
// program has ended); with the user's files beside it, the folder stays.
TEST_F(Uninstall, TheWaitingProgramIsLeftForTheEnd) {
  for (const bool users_file : {false, true}) {
    SCOPED_TRACE(users_file ? "with the user's file" : "the product alone");
    test::TempFolder parent;
    const std::wstring folder = parent / L"Varnelo\\";
    MakeInstallation(folder);
    if (users_file) test::WriteFileBytes(folder + L"我的笔记.txt", "the user's");
    WriteEntry(kTestKey, folder);
    UninstallServices services = Services();
    services.program_left_running = L"varnelosetup.EXE";
    std::vector<std::wstring> notes;
    services.note = [&notes](const std::wstring& step) { notes.push_back(step); };
    const UninstallReport report = UninstallFrom(folder, services);
    EXPECT_EQ(report.outcome, UninstallOutcome::kRemoved);
    EXPECT_TRUE(report.renamed_aside.empty());
    EXPECT_EQ(test::ListFolder(folder),
              users_file ? L"VarneloSetup.exe|我的笔记.txt" : L"VarneloSetup.exe");
    EXPECT_EQ(report.folder_with_other_files, users_file ? NoBackslash(folder) : L"");
    EXPECT_EQ(UninstallReportText(report),
              users_file ? L"Varnelo 已卸载。\r\n以下文件夹中仍有其他文件，未被删除:\r\n" +
                               NoBackslash(folder)
                         : L"Varnelo 已卸载。");
    EXPECT_NE(std::find(notes.begin(), notes.end(), L"卸载程序结束后删除 VarneloSetup.exe"),
              notes.end());
    EXPECT_FALSE(UninstallEntryLocation(kTestKey));
  }
}

// A listed file that can be neither deleted nor renamed aside (held open
// without sharing) stops the uninstall before the kept list and the entry:
// the uninstall can be run again, and then completes.
TEST_F(Uninstall, AFileThatCannotGoKeepsTheListAndTheEntry) {
  test::TempFolder parent;
  const std::wstring folder = parent / L"Varnelo\\";
  MakeInstallation(folder);
  WriteEntry(kTestKey, folder);
  {
    UniqueFile held(::CreateFileW((folder + L"数据\\资源包.bin").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    RunLog log;
    UninstallRunServices run;
    run.confirm = [](const std::wstring&) { return true; };
    std::vector<std::wstring> shown;
    run.show_message = [&](const std::wstring& text) { shown.push_back(text); };
    run.removal = Services();
    EXPECT_EQ(RunUninstall(folder, false, log, run), ExitCode::kDisk);
    EXPECT_EQ(shown, std::vector<std::wstring>{L"以下文件无法删除，卸载未完成:\r\n数据\\资源包.bin"});
    EXPECT_TRUE(FileExists(folder + L"log\\files.msgpack"));
    EXPECT_TRUE(UninstallEntryNames(folder, kTestKey));
    EXPECT_FALSE(FileExists(folder + L"Zolmar.exe"));
  }
  EXPECT_EQ(UninstallFrom(folder, Services()).outcome, UninstallOutcome::kRemoved);
  EXPECT_FALSE(test::PathExists(folder));
  EXPECT_FALSE(UninstallEntryLocation(kTestKey));
}

TEST_F(Uninstall, NothingInstalledRemovesOnlyAnEntryThatNamesTheFolder) {
  test::TempFolder parent;
  const std::wstring folder = parent / L"Varnelo\\";
  EXPECT_EQ(CreateFolderTree(folder), 0u);
  test::WriteFileBytes(folder + L"Zolmar.exe", "no kept list: not ours to judge");
  WriteEntry(kTestKey, folder);
  WriteEntry(kOtherTestKey, parent / L"elsewhere\\");
  EXPECT_EQ(UninstallFrom(folder, Services()).outcome, UninstallOutcome::kNothingInstalled);
  EXPECT_FALSE(UninstallEntryLocation(kTestKey));  // stale: its files are gone
  EXPECT_TRUE(FileExists(folder + L"Zolmar.exe"));
  UninstallServices other = Services();
  other.uninstall_key_path = kOtherTestKey;
  EXPECT_EQ(UninstallFrom(folder, other).outcome, UninstallOutcome::kNothingInstalled);
  EXPECT_TRUE(UninstallEntryLocation(kOtherTestKey));  // another installation's
  EXPECT_TRUE(events_.empty());
}

TEST_F(Uninstall, TheQuestionTheBoxesTheLogAndTheExitCodes) {
  struct Case {
    const char* name;
    bool installed, silent, answer;
    ExitCode code;
    std::vector<std::wstring> boxes;  // "? question" or the text shown
  };
  const Case cases[] = {
      {"no", true, false, false, ExitCode::kCancelled, {L"? 确定要卸载 Varnelo 吗？"}},
      {"yes", true, false, true, ExitCode::kSuccess, {L"? 确定要卸载 Varnelo 吗？", L"Varnelo 已卸载。"}},
      {"silent", true, true, false, ExitCode::kSuccess, {}},
      {"nothing", false, false, true, ExitCode::kNothingToUninstall,
       {L"没有找到已安装的 Varnelo，无需卸载。"}},
      {"nothing, silent", false, true, true, ExitCode::kNothingToUninstall, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder parent;
    const std::wstring folder = parent / L"Varnelo\\";
    EXPECT_EQ(CreateFolderTree(folder), 0u);
    if (c.installed) MakeInstallation(folder);
    std::vector<std::wstring> boxes;
    UninstallRunServices run;
    run.confirm = [&](const std::wstring& question) {
      boxes.push_back(L"? " + question);
      return c.answer;
    };
    run.show_message = [&](const std::wstring& text) { boxes.push_back(text); };
    run.removal = Services();
    const std::wstring log_file = parent / L"卸载 日志.txt";
    RunLog log;
    ASSERT_EQ(log.Open(log_file), 0u);
    EXPECT_EQ(RunUninstall(folder, c.silent, log, run), c.code);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(test::PathExists(folder + L"Zolmar.exe"), c.code == ExitCode::kCancelled);
    const std::string logged = test::ReadFileBytes(log_file);
    EXPECT_EQ(logged.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_NE(logged.find("退出代码 " + std::to_string(static_cast<int>(c.code)) + "\r\n"),
              std::string::npos)
        << logged;
    if (c.code == ExitCode::kSuccess) {
      EXPECT_NE(logged.find("Varnelo 已卸载。\r\n"), std::string::npos) << logged;
    }
  }
}

TEST(RunLogLine, TimeStampedOneLinePerStep) {
  SYSTEMTIME time{};
  time.wYear = 2024;
  time.wMonth = 3;
  time.wDay = 7;
  time.wHour = 9;
  time.wMinute = 5;
  time.wSecond = 1;
  time.wMilliseconds = 42;
  EXPECT_EQ(FormatLogLine(time, L"返回错误：HTTP/1.1 404 Not Found\r\nlog\\files.msgpack"),
            "2024-03-07 09:05:01.042 返回错误：HTTP/1.1 404 Not Found  log\\files.msgpack\r\n");
}

// What the kept list says about an installation, read with the list's one
// reader: the listed paths that stay below the folder, in list order, and
// the time of publication the entry's version may come from.
TEST(KeptListReading, StatePathsAndTime) {
  const std::string signature(64, '\x5A');
  const std::string md5(32, '0');
  struct Case {
    const char* name;
    std::optional<std::string> document;  // nullopt: no kept list
    KeptListState state;
    std::vector<std::wstring> paths;
    std::optional<int64_t> published;
  };
  const Case cases[] = {
      {"no kept list", std::nullopt, KeptListState::kMissing, {}, std::nullopt},
      {"as a run keeps it", ListBytes(kListed), KeptListState::kRead, kListed, std::nullopt},
      {"unsigned, with a time", ListBytes({L"a.txt"}, 1709769600u), KeptListState::kRead,
       {L"a.txt"}, 1709769600},
      {"signed",
       AppendListSignature(EncodeSignedListPart({{"数据\\b.bin", md5}}, 1700000000), signature),
       KeptListState::kRead, {L"数据\\b.bin"}, 1700000000},
      // A time no run takes is no version.
      {"signed, a time past the signed range",
       AppendListSignature(EncodeSignedListPart({{"a.txt", md5}}, 0x8000000000000000ull),
                           signature),
       KeptListState::kRead, {L"a.txt"}, std::nullopt},
      // Paths that would leave the folder are never touched.
      {"unsafe paths skipped",
       EncodeFileList({{"..\\evil.dll", md5}, {"a\\b.txt", md5}, {"C:\\x.dll", md5},
                       {"\\root.txt", md5}, {"c.txt", md5}}),
       KeptListState::kRead, {L"a\\b.txt", L"c.txt"}, std::nullopt},
      {"empty list", EncodeFileList({}), KeptListState::kRead, {}, std::nullopt},
      {"garbled", std::string("\x81\xA5" "files\xC1"), KeptListState::kUnreadable, {},
       std::nullopt},
      {"no files", std::string("\x81\xA5" "Files\x80"), KeptListState::kUnreadable, {},
       std::nullopt},
      // Entries the run would have refused: the list is no list.
      {"a digest that is no text",
       std::string("\x81\xA5" "files\x81\xA1" "a\x05"), KeptListState::kUnreadable, {},
       std::nullopt},
      {"a key that is no text",
       std::string("\x81\xA5" "files\x81\x07") + Str8(md5), KeptListState::kUnreadable, {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    const std::wstring& install = folder.path();
    if (c.document) {
      ASSERT_EQ(CreateFolderTree(install + L"log"), 0u);
      test::WriteFileBytes(install + L"log\\files.msgpack", *c.document);
    }
    const KeptList kept = ReadKeptList(install);
    EXPECT_EQ(kept.state, c.state);
    EXPECT_EQ(kept.relative_paths, c.paths);
    EXPECT_EQ(kept.published, c.published);
  }
}

class Entry : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VarneloTests"); }
};

TEST_F(Entry, RecordedValuesOfAnInstallation) {
  test::TempFolder parent;
  const std::wstring folder = parent / L"带 空格 的目录\\";
  EXPECT_EQ(CreateFolderTree(folder + L"log"), 0u);
  ASSERT_TRUE(::CopyFileW((kBuild + L"\\product\\Zolmar.exe").c_str(),
                          (folder + L"Zolmar.exe").c_str(), FALSE));
  test::WriteFileBytes(folder + L"说明.txt", std::string(1500, 'x'));
  test::WriteFileBytes(folder + L"log\\files.msgpack", ListBytes({L"Zolmar.exe", L"说明.txt"}));
  ASSERT_EQ(RecordInstallation(folder, kTestKey), ERROR_SUCCESS);

  const uint64_t bytes = test::ReadFileBytes(folder + L"Zolmar.exe").size() + 1500;
  EXPECT_EQ(EntryText(kTestKey, L"DisplayName"), L"Varnelo");
  EXPECT_EQ(EntryText(kTestKey, L"DisplayVersion"), L"1.0.0.0");  // Zolmar.exe's file version
  EXPECT_EQ(EntryText(kTestKey, L"Publisher"), L"Varnelo");
  EXPECT_EQ(EntryText(kTestKey, L"InstallLocation"), NoBackslash(folder));
  EXPECT_EQ(EntryText(kTestKey, L"DisplayIcon"), folder + L"Zolmar.exe");
  EXPECT_EQ(EntryText(kTestKey, L"UninstallString"),
            L"\"" + folder + L"VarneloSetup.exe\" /uninstall");
  EXPECT_EQ(EntryText(kTestKey, L"QuietUninstallString"),
            L"\"" + folder + L"VarneloSetup.exe\" /uninstall /S");
  EXPECT_EQ(EntryNumber(kTestKey, L"EstimatedSize"), static_cast<DWORD>((bytes + 1023) / 1024));
  EXPECT_EQ(EntryNumber(kTestKey, L"NoModify"), 1u);
  EXPECT_EQ(EntryNumber(kTestKey, L"NoRepair"), 1u);
  SYSTEMTIME today{};
  ::GetLocalTime(&today);
  EXPECT_EQ(EntryText(kTestKey, L"InstallDate"),
            ToWide(InstallDateText({today.wYear, today.wMonth, today.wDay})));

  // An update keeps the date of the first install; the version follows the
  // product: without a version resource, the list's publication date.
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey.c_str(), 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  const std::wstring first = L"20200102";
  ::RegSetValueExW(key, L"InstallDate", 0, REG_SZ, reinterpret_cast<const BYTE*>(first.c_str()),
                   static_cast<DWORD>((first.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  test::WriteFileBytes(folder + L"Zolmar.exe", "MZ without resources");
  test::WriteFileBytes(folder + L"log\\files.msgpack",
                       ListBytes({L"Zolmar.exe", L"说明.txt"}, 1709769600u));
  ASSERT_EQ(RecordInstallation(folder, kTestKey), ERROR_SUCCESS);
  EXPECT_EQ(EntryText(kTestKey, L"InstallDate"), first);
  EXPECT_EQ(EntryText(kTestKey, L"DisplayVersion"), L"2024.03.07");
  EXPECT_EQ(EntryNumber(kTestKey, L"EstimatedSize"), 2u);  // 20 + 1500 bytes
}

}  // namespace
}  // namespace varnelo
