// VarneloSetup.exe with a command line, against the repository that nginx
// serves on loopback (tests/e2e/e2e_fixture.sh): an unattended install into a
// folder with blanks in its name, its Apps & features entry as `reg query`
// shows it, a quiet uninstall through the entry's own QuietUninstallString
// that leaves nothing of the product but the user's file, a second
// /uninstall that finds nothing, and unattended runs that fail with their
// exit codes.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "installer/exit_codes.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/e2e/e2e_world.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/test_files.h"
#include "tools/zolmar/zolmar.h"

namespace varnelo::e2e {
namespace {

const std::wstring kListName = L"bG9nXGZpbGVzLm1zZ3BhY2s(";
const std::wstring kSevenZipDll = VARNELO_TEST_7Z_DLL_WINE;

// A command line as Apps & features runs it: the program's path in quotes,
// then its arguments.
Finished RunCommandLineQuietly(const std::wstring& command_line) {
  const size_t end = command_line.find(L'"', 1);
  return RunQuietly(command_line.substr(1, end - 1), command_line.substr(end + 2));
}

// `reg query` of a key, as the values' names mapped to "TYPE data".
std::map<std::wstring, std::wstring> RegQuery(const std::wstring& key) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return {};
  UniqueKernelHandle reader(read), writer(write);
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION info{};
  std::wstring command = L"reg.exe query \"" + key + L"\"";
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
    return {};
  }
  writer.reset();
  UniqueKernelHandle process(info.hProcess), thread(info.hThread);
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  ::WaitForSingleObject(process.get(), 30000);
  // reg writes to a pipe in the console's code page.
  const UINT code_page = ::GetConsoleOutputCP() != 0 ? ::GetConsoleOutputCP() : ::GetOEMCP();
  std::wstring text(output.size(), L'\0');
  text.resize(static_cast<size_t>(::MultiByteToWideChar(code_page, 0, output.data(),
                                                        static_cast<int>(output.size()), text.data(),
                                                        static_cast<int>(text.size()))));
  std::map<std::wstring, std::wstring> values;
  std::wistringstream lines(text);
  std::wstring line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    const size_t type = line.find(L"    REG_");
    if (line.rfind(L"    ", 0) != 0 || type == std::wstring::npos) continue;
    const std::wstring name = line.substr(4, type - 4);
    std::wstring rest = line.substr(type + 4);
    const size_t gap = rest.find(L"    ");
    values[name] = gap == std::wstring::npos ? rest : rest.substr(0, gap) + L" " + rest.substr(gap + 4);
  }
  return values;
}

class Unattended : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void SetUp() override {
    ServeVersion(L"v1");
    test::RemoveComponentRegistration();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kEntryKey.c_str());
  }
  void TearDown() override { ServeVersion(L"v1"); }
};

TEST_F(Unattended, SilentInstallThenQuietUninstallLeavesOnlyTheUsersFile) {
  test::TempFolder download;
  test::TempFolder parent;
  const std::wstring exe = download / L"VarneloSetup.exe";
  ASSERT_TRUE(::CopyFileW(kSetupExe.c_str(), exe.c_str(), FALSE));
  const std::wstring install = parent / L"Program Files x\\Varnelo 安装 目录";
  const std::wstring log_file = parent / L"setup log.txt";

  Finished run = RunQuietly(exe, L"/S /LOG=\"" + log_file + L"\" /D=" + install);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(0));
  EXPECT_FALSE(run.showed_a_window);
  const std::wstring product = kWorld + L"product-v1\\";
  for (const wchar_t* file : {L"Zolmar.exe", L"zolmar64.dll", L"zolmar32.dll", L"VarneloSetup.exe",
                              L"数据\\资源包.bin", L"说明.txt"}) {
    SCOPED_TRACE(WideToUtf8(file));
    EXPECT_EQ(test::ReadFileBytes(install + L"\\" + file), test::ReadFileBytes(product + file));
  }
  for (const wchar_t* folder : {L"Desktop", L"Start Menu"}) {
    const std::wstring lnk = ShellFolder(folder) + L"\\Varnelo.lnk";
    EXPECT_EQ(ReadShortcut(lnk).value_or(ShortcutFields{}).target, install + L"\\Zolmar.exe");
  }
  // An unattended run waits for the registration before it ends.
  EXPECT_EQ(test::RegisteredComponent(), install + L"\\zolmar64.dll");
  const std::string logged = test::ReadFileBytes(log_file);
  EXPECT_EQ(logged.rfind("\xEF\xBB\xBF" "20", 0), 0u) << logged;  // BOM, then a time stamp
  for (const char* step : {"静默安装，安装目录: ", "列表已读取，共 6 个文件", "文件已就位 6/6",
                           "注册组件: ", "已写入卸载信息", "安装成功！\r\n", "退出代码 0\r\n"}) {
    EXPECT_NE(logged.find(step), std::string::npos) << step << "\n" << logged;
  }

  // The entry, as `reg query` shows it.
  std::map<std::wstring, std::wstring> entry = RegQuery(L"HKCU\\" + kEntryKey);
  EXPECT_EQ(entry[L"DisplayName"], L"REG_SZ Varnelo");
  EXPECT_EQ(entry[L"DisplayVersion"], L"REG_SZ 1.0.0.0");
  EXPECT_EQ(entry[L"Publisher"], L"REG_SZ Varnelo");
  EXPECT_EQ(entry[L"InstallLocation"], L"REG_SZ " + install);
  EXPECT_EQ(entry[L"DisplayIcon"], L"REG_SZ " + install + L"\\Zolmar.exe");
  EXPECT_EQ(entry[L"UninstallString"],
            L"REG_SZ \"" + install + L"\\VarneloSetup.exe\" /uninstall");
  EXPECT_EQ(entry[L"QuietUninstallString"],
            L"REG_SZ \"" + install + L"\\VarneloSetup.exe\" /uninstall /S");
  EXPECT_EQ(entry[L"NoModify"], L"REG_DWORD 0x1");
  EXPECT_EQ(entry[L"NoRepair"], L"REG_DWORD 0x1");
  EXPECT_EQ(entry[L"EstimatedSize"].rfind(L"REG_DWORD 0x", 0), 0u);
  EXPECT_EQ(entry[L"InstallDate"].size(), std::wstring(L"REG_SZ 20240307").size());
  const std::optional<DWORD> size =
      test::RegistryNumber(HKEY_CURRENT_USER, kEntryKey, L"EstimatedSize");
  ASSERT_TRUE(size);
  const DWORD kib = *size;
  EXPECT_GE(kib, 3072u);  // 资源包.bin alone is 3 MiB
  EXPECT_LE(kib, 3072u + 4096u);

  // The user's own file, and the quiet uninstall Apps & features would run.
  test::WriteFileBytes(install + L"\\我的笔记.txt", "mine");
  const std::wstring quiet = UserText(kEntryKey, L"QuietUninstallString").value_or(L"");
  run = RunCommandLineQuietly(quiet);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(0));
  EXPECT_FALSE(run.showed_a_window);
  // Nothing of the product: no file but the user's (the uninstaller's own
  // file included: its copy in the temporary folder deleted it once it had
  // ended), no shortcut, no registration, no entry.
  for (int i = 0; i < 100 && test::ListFolder(install) != L"我的笔记.txt"; ++i) ::Sleep(100);
  EXPECT_EQ(test::ListFolder(install), L"我的笔记.txt");
  for (const wchar_t* folder : {L"Desktop", L"Start Menu"}) {
    EXPECT_FALSE(FileExists(ShellFolder(folder) + L"\\Varnelo.lnk"));
  }
  EXPECT_EQ(test::RegisteredComponent(), L"");
  EXPECT_FALSE(test::ComponentClassRegistered());
  EXPECT_FALSE(UserKeyExists(kEntryKey));
  EXPECT_TRUE(RegQuery(L"HKCU\\" + kEntryKey).empty());

  // A second /uninstall, from a copy of the program put back into the
  // folder, finds nothing to do and says so; with /S it says so in its exit
  // code.
  const std::wstring again = install + L"\\VarneloSetup.exe";
  ASSERT_TRUE(::CopyFileW(kSetupExe.c_str(), again.c_str(), FALSE));
  DrivenProcess process = DrivenProcess::Launch(again, L"/uninstall");
  const std::optional<MessageBoxSeen> box = WaitForMessageBox(process.id(), 30000);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->caption, L"Varnelo - 卸载程序");
  EXPECT_EQ(box->text, L"没有找到已安装的 Varnelo，无需卸载。");
  CloseMessageBox(*box);
  EXPECT_EQ(process.WaitForExit(20000),
            std::optional<DWORD>(static_cast<DWORD>(ExitCode::kNothingToUninstall)));
  run = RunQuietly(again, L"/uninstall /S");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(static_cast<DWORD>(ExitCode::kNothingToUninstall)));
  EXPECT_FALSE(run.showed_a_window);
  EXPECT_TRUE(FileExists(install + L"\\我的笔记.txt"));
}

// Without files of the user's the install folder goes as a whole, the
// uninstaller's own file with it; what stays is its copy in the temporary
// folder, which the next uninstall sweeps.
TEST_F(Unattended, AQuietUninstallTakesTheInstallFolderWithIt) {
  test::TempFolder download;
  test::TempFolder parent;
  const std::wstring exe = download / L"VarneloSetup.exe";
  ASSERT_TRUE(::CopyFileW(kSetupExe.c_str(), exe.c_str(), FALSE));
  const std::wstring install = parent / L"Varnelo 目录";
  Finished run = RunQuietly(exe, L"/S /D=" + install);
  ASSERT_EQ(run.exit_code, std::optional<DWORD>(0));
  const std::wstring log_file = parent / L"uninstall.log";
  run = RunQuietly(install + L"\\VarneloSetup.exe", L"/uninstall /S /LOG=\"" + log_file + L"\"");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(0));
  EXPECT_FALSE(run.showed_a_window);
  // The copy deletes the folder right after the program it answered ends.
  for (int i = 0; i < 100 && test::PathExists(install); ++i) ::Sleep(100);
  EXPECT_FALSE(test::PathExists(install)) << WideToUtf8(test::ListFolder(install));
  EXPECT_EQ(test::ListFolder(parent.path()), L"uninstall.log");
  const std::string logged = test::ReadFileBytes(log_file);
  EXPECT_NE(logged.find("Varnelo 已卸载。"), std::string::npos) << logged;
  EXPECT_NE(logged.find("卸载程序结束后删除 VarneloSetup.exe"), std::string::npos) << logged;
  EXPECT_NE(logged.rfind("退出代码 0\r\n"), std::string::npos) << logged;
  EXPECT_FALSE(UserKeyExists(kEntryKey));
}

TEST_F(Unattended, SilentRunsThatFailSayHowInTheirExitCode) {
  wchar_t desktop[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop)));
  test::TempFolder parent;
  const struct {
    const char* name;
    bool list_missing;
    std::wstring arguments;  // after /S /LOG=...
    ExitCode code;
    std::string logged;
  } cases[] = {
      {"list missing", true, L"/D=" + parent / L"a folder", ExitCode::kList,
       "返回错误：HTTP/1.1 404 Not Found log\\files.msgpack"},
      {"drive root", false, L"/D=C:\\", ExitCode::kFolder, "程序不能安装在根目录，请重新选择安装目录！"},
      {"desktop", false, std::wstring(L"/D=") + desktop, ExitCode::kFolder,
       "程序不能安装在桌面，请重新选择安装目录！"},
      {"not a full path", false, L"/D=Varnelo here", ExitCode::kFolder,
       "安装目录必须是完整路径:Varnelo here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServeVersion(L"v1");
    if (c.list_missing) ::DeleteFileW((kLiveRepo + kListName).c_str());
    test::TempFolder download;
    const std::wstring exe = download / L"VarneloSetup.exe";
    ASSERT_TRUE(::CopyFileW(kSetupExe.c_str(), exe.c_str(), FALSE));
    const std::wstring log_file = download / L"run.log";
    const Finished run = RunQuietly(exe, L"/S /LOG=\"" + log_file + L"\" " + c.arguments);
    EXPECT_EQ(run.exit_code, std::optional<DWORD>(static_cast<DWORD>(c.code)));
    EXPECT_FALSE(run.showed_a_window);
    const std::string logged = test::ReadFileBytes(log_file);
    EXPECT_NE(logged.find(c.logged + "\r\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("退出代码 " + std::to_string(static_cast<int>(c.code))),
              std::string::npos);
    EXPECT_FALSE(UserKeyExists(kEntryKey));
  }
  // A line it cannot use: with /S no box either.
  test::TempFolder download;
  const std::wstring exe = download / L"VarneloSetup.exe";
  ASSERT_TRUE(::CopyFileW(kSetupExe.c_str(), exe.c_str(), FALSE));
  const Finished run = RunQuietly(exe, L"/S /quiet");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(static_cast<DWORD>(ExitCode::kCommandLine)));
  EXPECT_FALSE(run.showed_a_window);
}

// A Windows whose bcrypt.dll cannot be loaded (here Wine's own setting of
// DLLs per program, which tells it not to load that one for
// VarneloSetup.exe): no digest can be checked, and the run says that of the
// system, not of 7z.dll or of the list's signature, before it fetches
// anything; the log gives the call that failed, and the exit code is 1. So
// does the keyed build.
TEST_F(Unattended, WithoutTheSystemsCryptographyTheRunSaysSo) {
  // An empty load order: not at all. Windows reads no such key.
  struct Setting {
    const wchar_t* key = L"Software\\Wine\\AppDefaults\\VarneloSetup.exe\\DllOverrides";
    ~Setting() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"bcrypt"); }
  } setting;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, setting.key, L"bcrypt", REG_SZ, L"",
                              sizeof(wchar_t)),
            ERROR_SUCCESS);
  for (const std::wstring& program : {kSetupExe, kKeyedSetupExe}) {
    SCOPED_TRACE(WideToUtf8(program));
    test::TempFolder download;
    const std::wstring exe = download / L"VarneloSetup.exe";
    ASSERT_TRUE(::CopyFileW(program.c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(kSevenZipDll.c_str(), (download / L"7z.dll").c_str(), FALSE));
    const std::wstring log_file = download / L"run.log";
    const std::wstring install = download / L"安装 目录";
    const Finished run = RunQuietly(exe, L"/S /LOG=\"" + log_file + L"\" /D=" + install);
    EXPECT_EQ(run.exit_code, std::optional<DWORD>(static_cast<DWORD>(ExitCode::kUnexpected)));
    EXPECT_FALSE(run.showed_a_window);
    const std::string logged = test::ReadFileBytes(log_file);
    const std::string said = WideToUtf8(L" 无法加载系统加密组件：bcrypt.dll。" +
                                        SystemErrorText(ERROR_MOD_NOT_FOUND) + L"\r\n");
    EXPECT_NE(logged.find(said), std::string::npos) << logged;
    EXPECT_NE(logged.find(WideToUtf8(L" 详细信息：LoadLibrary bcrypt.dll\r\n")), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(WideToUtf8(L"签名无效")), std::string::npos) << logged;
    EXPECT_EQ(logged.find(WideToUtf8(L"开始下载列表")), std::string::npos) << logged;
    EXPECT_FALSE(test::PathExists(install + L"\\Zolmar.exe"));
  }
}

// A build with the maker's key takes the list only while its timestamp
// holds: an expired one is refused, saying until when it held and what the
// machine's clock says; the same list with a refreshed timestamp installs.
TEST_F(Unattended, AKeyedBuildRefusesAnExpiredListAndTakesARefreshedOne) {
  test::TempFolder download;
  test::TempFolder parent;
  const std::wstring exe = download / L"VarneloSetup.exe";
  ASSERT_TRUE(::CopyFileW(kKeyedSetupExe.c_str(), exe.c_str(), FALSE));
  const std::wstring install = parent / L"Varnelo";
  const struct {
    const wchar_t* repository;
    ExitCode code;
    std::vector<std::string> logged;
  } runs[] = {
      {L"repo-keyed-expired", ExitCode::kList, {"列表文件已过期！有效期至 20", " UTC，本机时间为 20"}},
      {L"repo-keyed-fresh", ExitCode::kSuccess, {"文件已就位 6/6", "安装成功！\r\n"}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(WideToUtf8(r.repository));
    test::CopyFolder(kWorld + r.repository + L"\\upload\\ZOLMAR", kLiveRepo);
    const std::wstring log_file = parent / L"run.log";
    const Finished run = RunQuietly(exe, L"/S /LOG=\"" + log_file + L"\" /D=" + install);
    EXPECT_EQ(run.exit_code, std::optional<DWORD>(static_cast<DWORD>(r.code)));
    const std::string logged = test::ReadFileBytes(log_file);
    for (const std::string& line : r.logged) {
      EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
    }
    ::DeleteFileW(log_file.c_str());
  }
  EXPECT_EQ(test::ReadFileBytes(install + L"\\说明.txt"),
            test::ReadFileBytes(kWorld + L"product-v1\\说明.txt"));
  EXPECT_NE(test::ReadFileBytes(install + L"\\log\\files.trust").find("timestamp-version 2\n"),
            std::string::npos);
  const Finished uninstall = RunQuietly(install + L"\\VarneloSetup.exe", L"/uninstall /S");
  EXPECT_EQ(uninstall.exit_code, std::optional<DWORD>(0));
}

}  // namespace
}  // namespace varnelo::e2e
