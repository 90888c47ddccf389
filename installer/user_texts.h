// Every text the installer shows or writes for people: the window's
// captions and controls, its boxes, the line below the progress bar, the
// failures' texts, and the lines of the log that /LOG= keeps. Nothing below
// installer/ words anything for the user; code elsewhere in installer/ takes
// its words from here. Platform-free, so that the words are checked natively.
//
// The texts are the program's long-standing ones, byte for byte: IT staff
// search logs for them and the end-to-end tests read them off the screen.
// Where the system's own words for an error code end a text, the caller
// passes them in (`system_text`, SystemErrorText of platform/system_error.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/transfer_failure.h"
#include "installer/command_line.h"
#include "installer/install_folder.h"
#include "installer/run_failures.h"
#include "update/update_observer.h"

namespace varnelo {

// ---- Captions: the main window's, and every box's ----
inline constexpr wchar_t kInstallTitle[] = L"Varnelo - 安装程序";
inline constexpr wchar_t kUpdateTitle[] = L"Varnelo - 更新程序";
inline constexpr wchar_t kUninstallTitle[] = L"Varnelo - 卸载程序";
// The window's caption from its creation until its mode gives it a title.
inline constexpr wchar_t kNewWindowCaption[] = L"Varnelo 安装程序";

// ---- The window's controls ----
inline constexpr wchar_t kFolderLabel[] = L"安装目录";
inline constexpr wchar_t kBrowseButton[] = L"浏览";
inline constexpr wchar_t kInstallButton[] = L"开始安装";
inline constexpr wchar_t kUpdateButton[] = L"开始更新";
// The folder dialog's instruction.
inline constexpr wchar_t kBrowseInstruction[] = L"请选择文件保存的路径";

// ---- The install folder refused (Browse, /D=, the start button) ----
inline constexpr wchar_t kDesktopRefusedText[] = L"程序不能安装在桌面，请重新选择安装目录！";
inline constexpr wchar_t kRootRefusedText[] = L"程序不能安装在根目录，请重新选择安装目录！";
inline constexpr wchar_t kFolderTooShortText[] = L"安装目录过短";
// A folder that Browse refuses; empty with kAccept.
std::wstring BrowseRefusalText(BrowseVerdict verdict);
// A /D= folder that is refused; empty with kAccept. "安装目录必须是完整路径:" +
// the folder as given, for one that is not a full path.
std::wstring CommandLineFolderText(CommandLineFolderVerdict verdict, std::u16string_view folder);

// ---- The end of a run ----
inline constexpr wchar_t kInstalledText[] = L"安装成功！";
// The window's thread could not make the window.
inline constexpr wchar_t kWindowNotCreatedText[] = L"无法创建窗口";
// A failure of no kind the user can act on: an error that escaped a handler
// or a completion step, and a run's unexpected failure without the system's
// words for it. What went wrong goes to the log (FailureDetailLine,
// DetailLine), never into a box: the program's own words for it are
// English, and an exception's text is whatever the library put there.
inline constexpr wchar_t kUnexpectedFailureText[] = L"安装出错:未知错误";

// ---- Failures ----
// The text of a run's failure (or of the preparation of 7z.dll); empty for
// a cancelled run, whose window has closed. `system_text`: the system's
// words for failure.system_error. It never holds failure.detail (the
// engine's words, for logs) but where a kind's text is built from it (the
// machine's time of kListExpired).
std::wstring RunFailureText(const RunFailure& failure, std::wstring_view system_text);
// The log's line after a failure's text with what the text leaves out:
// DetailLine(failure.detail); empty when there is nothing more to say.
std::wstring FailureDetailLine(const RunFailure& failure);
// "详细信息：" + `details`, for the log only.
std::wstring DetailLine(std::wstring_view details);
// The text of a shortcut that could not be made; `system_text`: the
// system's words for failure.system_error.
std::wstring ShortcutFailureText(const ShortcutFailure& failure, std::wstring_view system_text);
// The words of a failed transfer, as they follow "返回错误：": the HTTP
// client's long-standing English texts. "Connect timed out.", "Read timed
// out.", "Connection Closed Gracefully.", the status line as received,
// "Socket Error # <n>" CR LF "<text>", or the refusal of a response the
// client would not read.
//
// Through a proxy (failure.proxy), a 407 reads "代理服务器需要登录：<proxy>
// <status line>", a 403, 502 or 504 "代理服务器 <proxy> 拒绝了请求：<status
// line>", an unreachable proxy "无法连接代理服务器 <proxy>：<words>", and
// anything else the words with "（经代理服务器 <proxy>）" after them.
std::wstring TransferFailureText(const TransferFailure& failure);
// The short English text for a Windows Sockets error number, for example
// "Connection refused." for 10061; "Unknown socket error." for a number
// without one.
std::wstring_view SocketErrorText(int code);
// "Socket Error # <code>" CR LF "<text>".
std::wstring SocketErrorMessage(int code);

// ---- The command line ----
// The refusal of a command line; empty when it has no error.
std::wstring CommandLineErrorText(const ParsedCommandLine& parsed);
// "无法写入日志文件:<path>。<system_text>".
std::wstring LogFileFailedText(const std::wstring& path, std::wstring_view system_text);

// ---- The line below the progress bar ----
// "48.2 MB", "512.0 KB", "300 B" (units of 1024).
std::wstring ByteSizeText(uint64_t bytes);
// "正在下载 12/1001：bin\foo.dll　48.2 MB / 120.0 MB　6.1 MB/s　剩余约 12 秒"
// (the rate and the time left once a rate is known), "正在校验已安装的文件…",
// "正在重试（第 2 次，5 秒后）…".
std::wstring FetchStatusText(const FetchActivity& activity, std::optional<double> bytes_per_second);

// ---- A helper program run to its end (regsvr32) ----
std::wstring ProcessExitedText(uint32_t exit_code);  // "退出代码 0"
std::wstring ProcessNotStartedText(std::wstring_view system_text);
inline constexpr wchar_t kProcessTimedOutText[] = L"超时，已终止";

// ---- The log of an unattended run (/S) ----
// The program's own command line, the log's first line.
std::wstring StartedLine(std::wstring_view command_line);
std::wstring SilentInstallLine(const std::wstring& install_folder);
std::wstring SilentUpdateLine(const std::wstring& install_folder);
inline constexpr wchar_t kFolderIgnoredLine[] = L"更新已安装的程序，/D= 不适用";
inline constexpr wchar_t kCheckingLibraryLine[] = L"检查 7z.dll";
inline constexpr wchar_t kFetchingListLine[] = L"开始下载列表";
// The proxy setting of the run: /PROXY='s value as given, or nothing (the
// user's Internet settings).
std::wstring ProxySettingLine(const std::optional<std::u16string>& given);
// "访问 <host> 的途径：代理服务器 a:8080，不通时直接连接".
std::wstring ProxyRouteLine(const HostPort& host, const ProxyRoute& route);
// A host's answer that the run did not take, with the reason as a user
// reads it and as the run names it.
std::wstring RefusedAnswerLine(const HostPort& host, std::wstring_view resource,
                               const RunFailure& why);
// Finding the host's route ran past its bound (kProxyLookupBound): "查找访问
// <host> 的代理超过 15 秒，按未找到处理", before its route's line.
std::wstring ProxyLookupTimedOutLine(const HostPort& host);
std::wstring ListReadLine(int entry_count);
// `index` counts from 0.
std::wstring EntryPlacedLine(int index, int entry_count);
inline constexpr wchar_t kAllPlacedLine[] = L"全部文件已就位，列表已保存";
std::wstring ShortcutsCreatedLine(const std::wstring& name, const std::wstring& target);
// `outcome`: the run's outcome (ProcessRunText).
std::wstring ComponentRegisteredLine(const std::wstring& command, const std::wstring& outcome);
// `key_path`: below HKEY_CURRENT_USER.
std::wstring EntryWrittenLine(const std::wstring& key_path);
std::wstring EntryNotWrittenLine(std::wstring_view system_text);
// The last line of every logged run.
std::wstring ExitCodeLine(int exit_code);

// An installation this process may not change: one that a program started
// as administrator made (below Program Files, say). Said before anything is
// fetched or removed.
inline constexpr wchar_t kUpdateNeedsAdministratorText[] =
    L"更新需要管理员权限：请右键单击 VarneloSetup.exe，选择“以管理员身份运行”。";
// `install_folder` ends in a backslash.
std::wstring UninstallNeedsAdministratorText(const std::wstring& install_folder);

// ---- Uninstalling (/uninstall): the question, the last box, the log ----
inline constexpr wchar_t kUninstallQuestion[] = L"确定要卸载 Varnelo 吗？";
inline constexpr wchar_t kUninstalledText[] = L"Varnelo 已卸载。";
inline constexpr wchar_t kNothingToUninstallText[] = L"没有找到已安装的 Varnelo，无需卸载。";
// Listed files that could be neither deleted nor renamed aside: the first
// ten, then "..." when there are more.
std::wstring FilesStayedText(const std::vector<std::wstring>& not_removed);
// kUninstalledText, then that files in use go at the restart when some do,
// then the install folder that keeps files the list does not name, if any.
std::wstring UninstalledText(bool files_wait_for_restart,
                             const std::wstring& folder_with_other_files);
std::wstring UninstallingLine(const std::wstring& install_folder);
std::wstring AskedLine(std::wstring_view question);
inline constexpr wchar_t kAnsweredNoLine[] = L"用户选择了“否”，未卸载";
// The steps of the removal, for the log.
inline constexpr wchar_t kStaleEntryRemovedNote[] = L"已删除指向此文件夹的卸载信息";
std::wstring ListUnreadableNote(const std::wstring& list_path);
std::wstring ComponentUnregisteredNote(const std::wstring& component, const std::wstring& outcome);
std::wstring ShortcutDeletedNote(const std::wstring& lnk_file);
std::wstring DeletedNote(const std::wstring& path);
std::wstring InUseNote(const std::wstring& relative_path);
std::wstring NotDeletedNote(const std::wstring& relative_path);
std::wstring DeletedAtRestartNote(const std::wstring& folder);
std::wstring OtherFilesStayNote(const std::wstring& folder);
// The program that started the uninstall, or its folder, goes once that
// program has ended (installer/uninstall_handoff.h).
std::wstring DeletedAfterUninstallerNote(const std::wstring& path);
inline constexpr wchar_t kEntryRemovedNote[] = L"已删除卸载信息";

}  // namespace varnelo
