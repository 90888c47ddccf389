/*
 * Turns failures, verdicts and counts into the sentences shown in boxes and written to the log.
 * The functions keep no state and ask the system nothing: a caller with a system error passes its
 * text in. RunFailureText picks by error and calls ListProblemText for an unreadable list and
 * TransferFailureText for a failed download, which in turn frames the words of ClientWords with
 * the proxy's part. The switches over enumerations have no default, so that a compiler can point
 * out a value not yet handled; what falls out of them gets an empty or a general text.
 */
#include "installer/user_texts.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <iterator>

#include "proxy/proxy_config.h"

namespace varnelo {
namespace {

// UTF-16 (the platform-free text type) as a wide string: the same units on
// Windows; a pair of surrogates is one character where wchar_t holds 32 bits.
std::wstring Wide(std::u16string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if constexpr (sizeof(wchar_t) == 4) {
      // The next unit is looked at only after the bounds check, so a text ending in a high
      // surrogate is not read past its end. Such a lone surrogate is copied as it stands.
      if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        wide.push_back(
            static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
        ++i;
        continue;
      }
    }
    wide.push_back(static_cast<wchar_t>(unit));
  }
  return wide;
}

std::wstring Number(uint64_t n) { return std::to_wstring(n); }

// "<path>。<the system's text for the error>", the form of every failure
// that has a system error behind it.
std::wstring WithSystemText(const std::wstring& path, std::wstring_view system_text) {
  return path + L"。" + std::wstring(system_text);
}

// Why the list could not be read, after "解析列表文件错误！".
std::wstring ListProblemText(const RunFailure& f) {
  // Two levels: a reason of the list's own returns at once, while kMessagePack leaves this switch
  // and is explained by list_msgpack_error in the next one.
  switch (f.list_problem) {
    case FileListProblem::kMessagePack:
      break;
    case FileListProblem::kNoFiles:
      return L"列表中没有files项";
    case FileListProblem::kFilesNotMap:
      return L"列表的files项不是映射";
    case FileListProblem::kValueNotText:
      return L"列表中" + f.path + L"的MD5值不是字符串";
    case FileListProblem::kNone:
    case FileListProblem::kKeyNotText:
    case FileListProblem::kSignedRootKeys:
    case FileListProblem::kPublishedNotInteger:
    case FileListProblem::kPublishedNegative:
      // Never a reason of kListUnreadable (update/result_failures.h).
      return {};
  }
  switch (f.list_msgpack_error) {
    case MsgPackError::kReservedType:
      return L"保留的类型";
    case MsgPackError::kInvalidUtf8:
      return L"无效的UTF8字符:" + Number(f.list_byte);
    case MsgPackError::kTruncated:
      return L"MessagePack数据不完整:读取偏移" + Number(f.list_offset) + L"处的元素时数据不足";
    case MsgPackError::kTooManyElements:
      // The limits in this text and the next are written out, so a change of limit in the
      // MessagePack reader has to be made here too.
      return L"MessagePack元素超过1000000个:偏移" + Number(f.list_offset);
    case MsgPackError::kTooDeep:
      return L"MessagePack嵌套层数超过512:偏移" + Number(f.list_offset);
    case MsgPackError::kOutOfMemory:
      return L"内存不足";
    case MsgPackError::kNone:
      break;
  }
  return {};
}

// `text` is a view of a string literal, which lasts as long as the program, so results of
// SocketErrorText may be kept.
struct SocketErrorEntry {
  int code;
  std::wstring_view text;
};

// Ordered by number, for the binary search.
constexpr SocketErrorEntry kSocketErrors[] = {
    {10004, L"Interrupted system call."},
    {10009, L"Bad file number."},
    {10013, L"Permission denied."},
    {10014, L"Bad address."},
    {10022, L"Invalid argument."},
    {10024, L"Too many open files."},
    {10035, L"Operation would block."},
    {10036, L"Operation now in progress."},
    {10037, L"Operation already in progress."},
    {10038, L"Socket operation on non-socket."},
    {10039, L"Destination address required."},
    {10040, L"Message too long."},
    {10041, L"Protocol wrong type for socket."},
    {10042, L"Bad protocol option."},
    {10043, L"Protocol not supported."},
    {10044, L"Socket type not supported."},
    {10045, L"Operation not supported on socket."},
    {10046, L"Protocol family not supported."},
    {10047, L"Address family not supported by protocol family."},
    {10048, L"Address already in use."},
    {10049, L"Cannot assign requested address."},
    {10050, L"Network is down."},
    {10051, L"Network is unreachable."},
    {10052, L"Network dropped connection on reset."},
    {10053, L"Software caused connection abort."},
    {10054, L"Connection reset by peer."},
    {10055, L"No buffer space available."},
    {10056, L"Socket is already connected."},
    {10057, L"Socket is not connected."},
    {10058, L"Cannot send after socket shutdown."},
    {10059, L"Too many references."},
    {10060, L"Connection timed out."},
    {10061, L"Connection refused."},
    {10062, L"Too many levels of symbolic links."},
    {10063, L"File name too long."},
    {10064, L"Host is down."},
    {10065, L"No route to host."},
    {10066, L"Directory not empty."},
    {10067, L"Too many processes."},
    {10068, L"Too many users."},
    {10069, L"Disk quota exceeded."},
    {10070, L"Stale file handle reference."},
    {10071, L"Too many levels of remote in path."},
    {10091, L"Network subsystem is unavailable."},
    {10092, L"Winsock version not supported."},
    {10093, L"Winsock not initialized."},
    {10101, L"Graceful shutdown in progress."},
    {10109, L"Class type not found."},
    {11001, L"Host not found."},
    {11002, L"Non-authoritative host not found."},
    {11003, L"Non-recoverable error."},
    {11004, L"Valid name, no data record of requested type."},
};

std::wstring OneDecimal(double value, const wchar_t* unit) {
  // swprintf takes the room in characters, not bytes, hence the division. The largest uint64_t
  // shown as GB is 17179869184.0, well within 64 characters.
  wchar_t text[64];
  std::swprintf(text, sizeof text / sizeof text[0], L"%.1f %ls", value, unit);
  return text;
}

std::wstring TimeLeftText(uint64_t seconds) {
  // Under 100 the seconds are shown; from there minutes rounded up: 100 s gives 159 / 60 = 2
  // minutes, 120 s gives 179 / 60 = 2 and 121 s gives 3.
  if (seconds < 100) return L"剩余约 " + std::to_wstring(seconds) + L" 秒";
  return L"剩余约 " + std::to_wstring((seconds + 59) / 60) + L" 分钟";
}

}  // namespace

std::wstring BrowseRefusalText(BrowseVerdict verdict) {
  switch (verdict) {
    case BrowseVerdict::kAccept:
      break;
    case BrowseVerdict::kRefuseDesktop:
      return kDesktopRefusedText;
    case BrowseVerdict::kRefuseRoot:
      return kRootRefusedText;
  }
  return {};
}

std::wstring CommandLineFolderText(CommandLineFolderVerdict verdict, std::u16string_view folder) {
  switch (verdict) {
    case CommandLineFolderVerdict::kAccept:
      return {};
    case CommandLineFolderVerdict::kRefuseDesktop:
      return kDesktopRefusedText;
    case CommandLineFolderVerdict::kRefuseRoot:
      return kRootRefusedText;
    case CommandLineFolderVerdict::kRefuseRelative:
      return L"安装目录必须是完整路径:" + Wide(folder);
  }
  return {};
}

// `path` does not mean the same for all errors: for kMove it is the file concerned, but for
// kListExpired it holds the end of the list's validity. `system_text` is used by the cases with a
// system error behind them and ignored by the others.
std::wstring RunFailureText(const RunFailure& f, std::wstring_view system_text) {
  switch (f.error) {
    case RunError::kDeleteTempList:
      return L"删除" + f.path + L"失败！";
    case RunError::kWorkFolder:
      return L"无法创建目录:" + WithSystemText(f.path, system_text);
    case RunError::kFetch:
      return L"返回错误：" + TransferFailureText(f.transfer) + L" " + f.path;
    case RunError::kLocalFile:
      return L"无法写入文件:" + WithSystemText(f.path, system_text);
    case RunError::kDiskReserve:
      return L"磁盘空间不足，已停止安装:" + f.path;
    case RunError::kTooSlow:
      return L"下载速度过慢，已停止安装:" + f.path;
    case RunError::kTooLarge:
      return L"文件大小超出限制，已停止安装:" + f.path;
    case RunError::kListMissing:
      return L"列表文件下载失败！";
    case RunError::kListUnreadable:
      return L"解析列表文件错误！" + ListProblemText(f);
    case RunError::kListSignature:
      return L"列表文件签名无效！";
    case RunError::kListRollback:
      return L"列表文件早于已安装的版本！";
    case RunError::kListExpired:
      // The machine's time is shown too: a clock that runs ahead makes a
      // fresh list look expired.
      return L"列表文件已过期！有效期至 " + f.path + L"，本机时间为 " + f.detail + L"。";
    case RunError::kListTimestampSignature:
      return L"列表时间戳签名无效！";
    case RunError::kListTimestampInvalid:
      return L"列表时间戳无效！";
    case RunError::kListTimestampMismatch:
      return L"列表文件与时间戳不符！";
    case RunError::kInstallationLocked:
      return kUpdateNeedsAdministratorText;
    case RunError::kTrustRecordDamaged:
      // Never read as "nothing kept": that would believe a replaced key
      // again. Removing it is safe (docs/publishing.md, "When the record is
      // damaged or lost").
      return L"签名密钥记录已损坏，无法确认列表来源：" + f.path +
             L"。请删除该记录后重新运行。";
    case RunError::kPackIndexSignature:
      return L"文件包索引签名无效！";
    case RunError::kPackIndexInvalid:
      return L"文件包索引无效！";
    case RunError::kUnsafePath:
      return L"文件路径不合法，已停止安装:" + f.path;
    case RunError::kUnpack:
      return L"解压文件失败:" + f.path;
    case RunError::kLibraryMismatch:
      return L"7z.dll 校验失败！";
    case RunError::kDigestMismatch:
      return L"检查MD5失败:" + f.path;
    case RunError::kMove:
      return L"移动文件失败:" + WithSystemText(f.path, system_text);
    case RunError::kMoveRetry:
      return L"失败:" + WithSystemText(f.path, system_text);
    case RunError::kTargetPath:
      return L"目标路径过长，无法安装:" + f.path;
    case RunError::kSwitchUnfinished:
      // The installation stays as the switch left it until a start can
      // finish it; what holds the file is for the user to close.
      return L"更新未能完成，文件正被使用:" + WithSystemText(f.path, system_text) +
             L"。请关闭正在使用该文件的程序后重新运行安装程序。";
    // With a system_error of 0 there is no system text, and the shorter form avoids a full stop
    // with nothing after it. kThreadStart below makes the same choice.
    case RunError::kCryptoUnavailable:
      // Not the list's fault nor the repository's: the user is told what
      // of Windows is missing or broken.
      return f.system_error == 0 ? L"无法加载系统加密组件：" + f.path
                                 : L"无法加载系统加密组件：" + WithSystemText(f.path, system_text);
    case RunError::kThreadStart:
      return f.system_error == 0 ? std::wstring(L"无法启动工作线程")
                                 : L"无法启动工作线程：" + std::wstring(system_text);
    // An empty text therefore does not mean success; a caller has to go by the error.
    case RunError::kCancelled:
      // The window closed: nobody is left to read it.
      return {};
    case RunError::kUnexpected:
      break;
  }
  // What went wrong, in the system's words where a code says it; the
  // engine's own words (detail) are for the log.
  std::wstring text =
      f.system_error != 0 ? L"安装出错:" + std::wstring(system_text) : kUnexpectedFailureText;
  if (!f.path.empty()) text += L" " + f.path;
  return text;
}

std::wstring FailureDetailLine(const RunFailure& f) {
  // The text of an expired list shows its detail, the machine's time.
  if (f.detail.empty() || f.error == RunError::kListExpired) return {};
  return DetailLine(f.detail);
}

std::wstring DetailLine(std::wstring_view details) { return L"详细信息：" + std::wstring(details); }

std::wstring ShortcutFailureText(const ShortcutFailure& failure, std::wstring_view system_text) {
  switch (failure.step) {
    case ShortcutStep::kLinkObject:
      return L"无法创建快捷方式对象";
    case ShortcutStep::kLinkFields:
      return L"无法设置快捷方式:" + WithSystemText(failure.path, system_text);
    case ShortcutStep::kFolder:
      // Names the place, not a path, because the folder is what could not be found. A place other
      // than kDesktop counts as the Start menu.
      return (failure.place == ShortcutPlace::kDesktop ? L"找不到桌面文件夹。"
                                                       : L"找不到开始菜单文件夹。") +
             std::wstring(system_text);
    case ShortcutStep::kSave:
      return L"无法保存快捷方式:" + WithSystemText(failure.path, system_text);
  }
  return {};
}

std::wstring_view SocketErrorText(int code) {
  const auto* end = std::end(kSocketErrors);
  // lower_bound gives the first entry whose code is not smaller, which need not be a match: 10005
  // lands on 10009, and a code above 11004 on the end. So the end is tested first and then
  // equality, and a miss gives the general text.
  const auto* it =
      std::lower_bound(std::begin(kSocketErrors), end, code,
                       [](const SocketErrorEntry& entry, int value) { return entry.code < value; });
  if (it != end && it->code == code) return it->text;
  return L"Unknown socket error.";
}

// 10061 becomes "Socket Error # 10061", a line break and "Connection refused."; an unknown number
// is still shown, with the general text.
std::wstring SocketErrorMessage(int code) {
  return L"Socket Error # " + std::to_wstring(code) + L"\r\n" + std::wstring(SocketErrorText(code));
}

namespace {

// The client's own words for a failure, whichever way it went.
std::wstring ClientWords(const TransferFailure& failure) {
  // Says nothing of the proxy, which TransferFailureText adds. kNone and kStoppedByReceiver have
  // no words, so the result is empty for them.
  switch (failure.error) {
    case TransferError::kStatus:
      return Wide(failure.status_line);
    case TransferError::kSocket:
      return SocketErrorMessage(failure.socket_error);
    case TransferError::kConnectTimedOut:
      return L"Connect timed out.";
    case TransferError::kReadTimedOut:
      return L"Read timed out.";
    case TransferError::kConnectionClosed:
      return L"Connection Closed Gracefully.";
    case TransferError::kStatusLineTooLong:
      return L"HTTP status line too long.";
    case TransferError::kInvalidStatusLine:
      return L"Invalid HTTP status line.";
    case TransferError::kHeaderLineTooLong:
      return L"HTTP header line too long.";
    case TransferError::kInvalidHeaderLine:
      return L"Invalid HTTP header line.";
    case TransferError::kHeadTooLarge:
      return L"HTTP response header too large.";
    case TransferError::kTooManyHeaders:
      return L"Too many HTTP header lines.";
    case TransferError::kInvalidContentLength:
      return L"Invalid HTTP Content-Length.";
    case TransferError::kInvalidChunkSize:
      return L"Invalid HTTP chunk size.";
    case TransferError::kChunkSizeTooLarge:
      return L"HTTP chunk size too large.";
    case TransferError::kInvalidChunkedBody:
      return L"Invalid HTTP chunked body.";
    case TransferError::kInvalidRequest:
      return L"Invalid HTTP request address.";
    case TransferError::kTooSlow:
      return L"服务器响应过慢。";
    case TransferError::kNone:
    case TransferError::kStoppedByReceiver:
      break;
  }
  return {};
}

std::wstring AsciiWide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::wstring TransferFailureText(const TransferFailure& failure) {
  std::wstring words = ClientWords(failure);
  // An empty proxy means that none is to be named, and the client's words stand alone.
  if (failure.proxy.empty()) return words;
  const std::wstring proxy = AsciiWide(failure.proxy);
  // 407 asks for a login at the proxy itself, and 403, 502 and 504 are put down to the proxy as
  // well. Another status, such as 404, goes on to the tests below, where the proxy is normally
  // just named in brackets after the words.
  if (failure.error == TransferError::kStatus) {
    switch (failure.status) {
      case 407:
        return L"代理服务器需要登录：" + proxy + L" " + words;
      case 403:
      case 502:
      case 504:
        return L"代理服务器 " + proxy + L" 拒绝了请求：" + words;
      default:
        break;
    }
  }
  if (failure.proxy_unreachable) return L"无法连接代理服务器 " + proxy + L"：" + words;
  return words + L"（经代理服务器 " + proxy + L"）";
}

std::wstring ProxyRouteLine(const HostPort& host, const ProxyRoute& route) {
  std::wstring line = L"访问 " + AsciiWide(HostHeaderValue(host)) + L" 的途径：";
  // An empty route is read as a direct connection, so the line names at least one way. As a named
  // local it lives through the loop, which can then refer to it without a copy.
  const ProxyRoute direct{DirectHop()};
  bool first = true;
  for (const ProxyHop& hop : route.empty() ? direct : route) {
    // The joining words say that a hop is tried when the one before fails: a proxy followed by a
    // direct hop reads "代理服务器 …，不通时直接连接".
    if (!first) line += L"，不通时";
    first = false;
    line += hop.direct ? std::wstring(L"直接连接") : L"代理服务器 " + AsciiWide(ProxyAddressText(hop.proxy));
  }
  return line;
}

std::wstring UninstallNeedsAdministratorText(const std::wstring& install_folder) {
  // The folder must end in a backslash, as the program's name follows it directly; the quotes let
  // the command work with a path that has spaces.
  return L"卸载需要管理员权限：请以管理员身份打开命令提示符，运行 \"" + install_folder +
         L"VarneloSetup.exe\" /uninstall。";
}

// Gives the reason in the user's words and then, in brackets, as to_string spells it. The system
// text passed on is empty, so a reason with a system error behind it appears without the system's
// words.
std::wstring RefusedAnswerLine(const HostPort& host, std::wstring_view resource,
                               const RunFailure& why) {
  return L"未采用 " + AsciiWide(HostHeaderValue(host)) + L" 提供的 " + std::wstring(resource) +
         L"：" + RunFailureText(why, {}) + L"（" + AsciiWide(to_string(why)) + L"）";
}

// The number comes from kProxyLookupBound and is followed by 秒, so that constant has to stay in
// seconds.
std::wstring ProxyLookupTimedOutLine(const HostPort& host) {
  return L"查找访问 " + AsciiWide(HostHeaderValue(host)) + L" 的代理超过 " +
         std::to_wstring(kProxyLookupBound.count()) + L" 秒，按未找到处理";
}

std::wstring ProxySettingLine(const std::optional<std::u16string>& given) {
  if (!given) return L"代理设置：Windows 的 Internet 设置";
  return L"代理设置：/PROXY=" + Wide(*given);
}

// The argument is repeated where it is itself at fault; the two errors about a combination of
// switches have fixed texts.
std::wstring CommandLineErrorText(const ParsedCommandLine& parsed) {
  switch (parsed.error) {
    case CommandLineError::kNone:
      return {};
    case CommandLineError::kUnknownArgument:
      return L"无法识别的命令行参数:" + Wide(parsed.argument);
    case CommandLineError::kEmptyValue:
      return L"命令行参数缺少内容:" + Wide(parsed.argument);
    case CommandLineError::kFolderWithUninstall:
      return L"/D= 不能与 /uninstall 一起使用";
    case CommandLineError::kLogWithWindow:
      return L"/LOG= 只能与 /S 或 /uninstall 一起使用";
    case CommandLineError::kInvalidProxy:
      return L"/PROXY= 只能是 主机:端口 或 DIRECT:" + Wide(parsed.argument);
  }
  return {};
}

std::wstring LogFileFailedText(const std::wstring& path, std::wstring_view system_text) {
  return L"无法写入日志文件:" + WithSystemText(path, system_text);
}

std::wstring ByteSizeText(uint64_t bytes) {
  // Steps of 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB". Rounding comes after the choice of
  // unit, so 1048575, one byte below a megabyte, reads "1024.0 KB".
  if (bytes < 1024) return std::to_wstring(bytes) + L" B";
  if (bytes < (1ull << 20)) return OneDecimal(static_cast<double>(bytes) / 1024.0, L"KB");
  if (bytes < (1ull << 30)) return OneDecimal(static_cast<double>(bytes) / (1 << 20), L"MB");
  return OneDecimal(static_cast<double>(bytes) / (1 << 30), L"GB");
}

std::wstring FetchStatusText(const FetchActivity& activity,
                             std::optional<double> bytes_per_second) {
  switch (activity.phase) {
    case FetchPhase::kChecking:
      return L"正在校验已安装的文件…";
    case FetchPhase::kWaitingToRetry: {
      // Rounded up, so that a wait of 1 ms counts as one second: 1500 ms gives 2499 / 1000 = 2.
      const uint32_t seconds = (activity.retry_delay_ms + 999) / 1000;
      return L"正在重试（第 " + std::to_wstring(activity.retry) + L" 次，" +
             std::to_wstring(seconds) + L" 秒后）…";
    }
    case FetchPhase::kFetching:
      break;
  }
  std::wstring text = L"正在下载";
  // `entry` counts from 0 and is shown from 1: entry 0 of 12 reads "1/12". With a negative entry
  // or no count the position is left out.
  if (activity.entry >= 0 && activity.entry_count > 0) {
    text +=
        L" " + std::to_wstring(activity.entry + 1) + L"/" + std::to_wstring(activity.entry_count);
  }
  text += L"：" + activity.relative_path + L"　" + ByteSizeText(activity.run_bytes);
  // A total of 0, or one already reached, is left out. The same test below keeps the unsigned
  // subtraction from wrapping round.
  if (activity.run_known_total > activity.run_bytes) {
    text += L" / " + ByteSizeText(activity.run_known_total);
  }
  // Below one byte a second neither speed nor time is shown; this also keeps the division below
  // away from zero.
  if (bytes_per_second && *bytes_per_second >= 1.0) {
    text += L"　" + ByteSizeText(static_cast<uint64_t>(*bytes_per_second)) + L"/s";
    if (activity.run_known_total > activity.run_bytes) {
      // With 10000000 bytes left at 250000 a second this is 40, shown as 40 seconds; ceil turns a
      // fraction such as 0.3 into 1, so the text does not read 0 while bytes are left.
      const double left =
          static_cast<double>(activity.run_known_total - activity.run_bytes) / *bytes_per_second;
      text += L"　" + TimeLeftText(static_cast<uint64_t>(std::ceil(left)));
    }
  }
  return text;
}

// Unsigned, so a process that ended with 0xC0000005 reads 3221225477 and not a negative number.
// ExitCodeLine below takes a signed int.
std::wstring ProcessExitedText(uint32_t exit_code) { return L"退出代码 " + Number(exit_code); }

std::wstring ProcessNotStartedText(std::wstring_view system_text) {
  return L"无法启动:" + std::wstring(system_text);
}

std::wstring StartedLine(std::wstring_view command_line) {
  return L"VarneloSetup.exe " + std::wstring(command_line);
}

std::wstring SilentInstallLine(const std::wstring& install_folder) {
  return L"静默安装，安装目录: " + install_folder;
}

std::wstring SilentUpdateLine(const std::wstring& install_folder) {
  return L"静默更新，安装目录: " + install_folder;
}

std::wstring ListReadLine(int entry_count) {
  return L"列表已读取，共 " + std::to_wstring(entry_count) + L" 个文件";
}

std::wstring EntryPlacedLine(int index, int entry_count) {
  return L"文件已就位 " + std::to_wstring(index + 1) + L"/" + std::to_wstring(entry_count);
}

std::wstring ShortcutsCreatedLine(const std::wstring& name, const std::wstring& target) {
  return L"已创建快捷方式 " + name + L" -> " + target;
}

std::wstring ComponentRegisteredLine(const std::wstring& command, const std::wstring& outcome) {
  return L"注册组件: " + command + L"，" + outcome;
}

std::wstring EntryWrittenLine(const std::wstring& key_path) {
  // `key_path` is relative to HKEY_CURRENT_USER and must not begin with a backslash, as one is put
  // in front of it.
  return L"已写入卸载信息 HKEY_CURRENT_USER\\" + key_path;
}

std::wstring EntryNotWrittenLine(std::wstring_view system_text) {
  return L"无法写入卸载信息:" + std::wstring(system_text);
}

std::wstring ExitCodeLine(int exit_code) { return L"退出代码 " + std::to_wstring(exit_code); }

std::wstring FilesStayedText(const std::vector<std::wstring>& not_removed) {
  std::wstring text = L"以下文件无法删除，卸载未完成:";
  // Keeps a long list from making the box too tall. Ten names are shown in full; of twelve, ten
  // are shown and then "...".
  constexpr size_t kShown = 10;
  for (size_t i = 0; i < not_removed.size() && i < kShown; ++i) {
    text += L"\r\n" + not_removed[i];
  }
  if (not_removed.size() > kShown) text += L"\r\n...";
  return text;
}

std::wstring UninstalledText(bool files_wait_for_restart,
                             const std::wstring& folder_with_other_files) {
  // The two additions are independent, and both can appear in one text.
  std::wstring text = kUninstalledText;
  if (files_wait_for_restart) text += L"\r\n正在使用的文件将在重新启动计算机后删除。";
  if (!folder_with_other_files.empty()) {
    text += L"\r\n以下文件夹中仍有其他文件，未被删除:\r\n" + folder_with_other_files;
  }
  return text;
}

std::wstring UninstallingLine(const std::wstring& install_folder) {
  return L"卸载: " + install_folder;
}

std::wstring AskedLine(std::wstring_view question) { return L"询问: " + std::wstring(question); }

std::wstring ListUnreadableNote(const std::wstring& list_path) {
  return L"列表文件无法读取，只删除已知的文件:" + list_path;
}

std::wstring ComponentUnregisteredNote(const std::wstring& component, const std::wstring& outcome) {
  return L"已注销组件 " + component + L"，regsvr32 " + outcome;
}

std::wstring ShortcutDeletedNote(const std::wstring& lnk_file) {
  return L"已删除快捷方式 " + lnk_file;
}

std::wstring DeletedNote(const std::wstring& path) { return L"已删除 " + path; }

std::wstring InUseNote(const std::wstring& relative_path) {
  return L"正在使用，重新启动后删除: " + relative_path;
}

// Written once for each file, without the cap of FilesStayedText, so the log also names the files
// that the box leaves out.
std::wstring NotDeletedNote(const std::wstring& relative_path) {
  return L"无法删除: " + relative_path;
}

std::wstring DeletedAtRestartNote(const std::wstring& folder) {
  return L"重新启动后删除 " + folder;
}

// Like DeletedNote, takes a relative file path or a full folder path. UninstallFrom notes it for
// things that are still there when it returns.
std::wstring DeletedAfterUninstallerNote(const std::wstring& path) {
  return L"卸载程序结束后删除 " + path;
}

std::wstring OtherFilesStayNote(const std::wstring& folder) {
  return L"文件夹中仍有其他文件，未被删除: " + folder;
}

}  // namespace varnelo
