// The words of user_texts.h, byte for byte: what a failure says, the HTTP
// client's words within it, the texts of the shortcuts, the uninstall's
// boxes and the lines of the log.
#include <gtest/gtest.h>

#include "http/http_message.h"
#include "installer/run_failures.h"
#include "installer/user_texts.h"

namespace varnelo {
namespace {

// The first line keeps the number, so a code with no words of its own, such as 1 here, can still
// be looked up. The break is CR LF, and the second line is what SocketErrorText gives.
TEST(TransferFailureText, SocketMessageSpansTwoLines) {
  EXPECT_EQ(SocketErrorMessage(10061), L"Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(SocketErrorMessage(10060), L"Socket Error # 10060\r\nConnection timed out.");
  EXPECT_EQ(SocketErrorMessage(10054), L"Socket Error # 10054\r\nConnection reset by peer.");
  EXPECT_EQ(SocketErrorMessage(11001), L"Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(SocketErrorMessage(1), L"Socket Error # 1\r\nUnknown socket error.");
}

// The numbers are listed one by one because the range has gaps. Falling back to the unknown text
// counts as a failure here, so a number lost from the table shows up under its own trace.
TEST(TransferFailureText, EveryCommonNumberHasItsText) {
  const int numbers[] = {10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037,
                         10038, 10039, 10040, 10041, 10042, 10043, 10044, 10045, 10046,
                         10047, 10048, 10049, 10050, 10051, 10052, 10053, 10054, 10055,
                         10056, 10057, 10058, 10059, 10060, 10061, 10062, 10063, 10064,
                         10065, 10091, 10092, 10093, 10101, 11001, 11002, 11003, 11004};
  for (int n : numbers) {
    SCOPED_TRACE(n);
    const std::wstring_view text = SocketErrorText(n);
    EXPECT_NE(text, L"Unknown socket error.");
    EXPECT_EQ(text.back(), L'.');
  }
  // Numbers below and above the known ones get the fallback text rather than an empty one.
  EXPECT_EQ(SocketErrorText(10000), L"Unknown socket error.");
  EXPECT_EQ(SocketErrorText(99999), L"Unknown socket error.");
}

// Each byte becomes the UTF-16 unit of the same value. That makes \x80 the control character
// U+0080, not the euro sign that Windows code page 1252 has there, and no byte can fail to
// convert.
TEST(TransferFailureText, StatusLineBytesWidenOneToOne) {
  EXPECT_EQ(Latin1ToText("HTTP/1.1 404 Fehlt \xE4\xFF\x80"),
            u"HTTP/1.1 404 Fehlt \u00E4\u00FF\u0080");
  EXPECT_EQ(Latin1ToText(""), u"");
}

// The text follows the error kind: a status failure shows the server's line as it came, a socket
// failure goes through its number, and the others have fixed words.
TEST(TransferFailureText, EachKindHasItsText) {
  struct Case {
    TransferFailure failure;
    std::wstring_view text;
  };
  // The braces set the kind, the status line and the socket error. The proxy fields keep their
  // defaults, so no text here may mention a proxy; ThroughAProxy covers those.
  const Case cases[] = {
      {{TransferError::kStatus, u"HTTP/1.1 404 Not Found", 0}, L"HTTP/1.1 404 Not Found"},
      {{TransferError::kStatus, u"HTTP/1.1 404 Fehlt \u00E4", 0}, L"HTTP/1.1 404 Fehlt \u00E4"},
      {{TransferError::kSocket, u"", 10061}, L"Socket Error # 10061\r\nConnection refused."},
      {{TransferError::kConnectTimedOut, u"", 0}, L"Connect timed out."},
      {{TransferError::kReadTimedOut, u"", 0}, L"Read timed out."},
      {{TransferError::kConnectionClosed, u"", 0}, L"Connection Closed Gracefully."},
      {{TransferError::kInvalidChunkSize, u"", 0}, L"Invalid HTTP chunk size."},
      {{TransferError::kInvalidRequest, u"", 0}, L"Invalid HTTP request address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.failure.error));
    EXPECT_EQ(TransferFailureText(c.failure), c.text);
  }
}

// Through a proxy the texts name it: its refusals and its login by the
// status line it sent, a proxy that cannot be reached by the socket's words,
// and whatever else the origin's words with the proxy after them.
TEST(TransferFailureText, ThroughAProxy) {
  // The proxy's name is the same in every case, so the texts differ only by kind, status, socket
  // error and whether the proxy could be reached. The defaults describe a proxy that was reached.
  const auto via = [](TransferError error, std::u16string line, int status, int socket_error = 0,
                      bool unreachable = false) {
    TransferFailure failure;
    failure.error = error;
    failure.status_line = std::move(line);
    failure.status = status;
    failure.socket_error = socket_error;
    failure.proxy = "proxy.corp:8080";
    failure.proxy_unreachable = unreachable;
    return failure;
  };
  // The status picks the wording: 407 asks for a login, 403, 502 and 504 count as the proxy's own
  // refusal, and 404 is taken as the origin's answer with the proxy added in brackets. Without a
  // status, the unreachable flag decides: a connect timeout with it set blames the proxy in front,
  // while a read timeout without it keeps the origin's words and names the proxy after them.
  const struct {
    TransferFailure failure;
    std::wstring_view text;
  } cases[] = {
      {via(TransferError::kStatus, u"HTTP/1.1 407 Proxy Authentication Required", 407),
       L"代理服务器需要登录：proxy.corp:8080 HTTP/1.1 407 Proxy Authentication Required"},
      {via(TransferError::kStatus, u"HTTP/1.1 403 Forbidden", 403),
       L"代理服务器 proxy.corp:8080 拒绝了请求：HTTP/1.1 403 Forbidden"},
      {via(TransferError::kStatus, u"HTTP/1.0 502 Bad Gateway", 502),
       L"代理服务器 proxy.corp:8080 拒绝了请求：HTTP/1.0 502 Bad Gateway"},
      {via(TransferError::kStatus, u"HTTP/1.1 504 Gateway Time-out", 504),
       L"代理服务器 proxy.corp:8080 拒绝了请求：HTTP/1.1 504 Gateway Time-out"},
      {via(TransferError::kStatus, u"HTTP/1.1 404 Not Found", 404),
       L"HTTP/1.1 404 Not Found（经代理服务器 proxy.corp:8080）"},
      {via(TransferError::kSocket, u"", 0, 10061, true),
       L"无法连接代理服务器 proxy.corp:8080：Socket Error # 10061\r\nConnection refused."},
      {via(TransferError::kConnectTimedOut, u"", 0, 0, true),
       L"无法连接代理服务器 proxy.corp:8080：Connect timed out."},
      {via(TransferError::kReadTimedOut, u"", 0),
       L"Read timed out.（经代理服务器 proxy.corp:8080）"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransferFailureText(c.failure), c.text) << c.failure.status;
  }
  // A run failure wraps the transfer's text: cases[1], the 403, has to appear whole between the
  // fetch's opening words and the path. Reordering the table above would change what this part
  // checks.
  RunFailure fetch = Failure(RunError::kFetch, L"log\\files.msgpack");
  fetch.transfer = cases[1].failure;
  EXPECT_EQ(ReportFailure(fetch, L"").text,
            L"返回错误：代理服务器 proxy.corp:8080 拒绝了请求：HTTP/1.1 403 Forbidden "
            L"log\\files.msgpack");
  // Failing to fetch the list ends with kList, while the picture in the run failure table below,
  // also a kFetch, ends with kArchive.
  EXPECT_EQ(ReportFailure(fetch, L"").exit_code, ExitCode::kList);
}

// No /PROXY= value, nullopt, means the Windows settings are used; a given value is repeated as it
// was written, DIRECT included.
TEST(ProxyLogLines, SettingAndRoutes) {
  EXPECT_EQ(ProxySettingLine(std::nullopt), L"代理设置：Windows 的 Internet 设置");
  EXPECT_EQ(ProxySettingLine(u"127.0.0.1:3128"), L"代理设置：/PROXY=127.0.0.1:3128");
  EXPECT_EQ(ProxySettingLine(u"DIRECT"), L"代理设置：/PROXY=DIRECT");
  const HostPort repo{"repo.example.com", 80};
  // An empty list of hops reads as a direct connection, the same words a DirectHop gets. Several
  // hops are named in the order they are tried, each later one introduced as the fallback for the
  // one before.
  EXPECT_EQ(ProxyRouteLine(repo, {}), L"访问 repo.example.com 的途径：直接连接");
  EXPECT_EQ(ProxyRouteLine({"10.0.0.5", 8080}, {ProxyHopTo({"p", 80}), DirectHop()}),
            L"访问 10.0.0.5:8080 的途径：代理服务器 p:80，不通时直接连接");
  EXPECT_EQ(ProxyRouteLine(repo, {ProxyHopTo({"a", 1}), ProxyHopTo({"b", 2})}),
            L"访问 repo.example.com 的途径：代理服务器 a:1，不通时代理服务器 b:2");
  // The 15 seconds are part of the text and not an argument, so a change of the lookup's time
  // limit has to be made in these words too.
  EXPECT_EQ(ProxyLookupTimedOutLine({"10.0.0.5", 8080}),
            L"查找访问 10.0.0.5:8080 的代理超过 15 秒，按未找到处理");
}

// Every kind of run failure, with the system's words as the caller finds
// them: they end the texts of the kinds that carry a code, and stand for
// the detail of an unexpected failure that has none.
TEST(RunFailureText, EachKindHasItsText) {
  // Stands in for the message Windows gives for a code. It is passed for every case, so the cases
  // whose text lacks it prove that their kind, or a missing code, leaves it out.
  const std::wstring_view words = L"拒绝访问";
  // Code 5 is set so that the system's words may join the text. kThreadStart appears both ways
  // below: with the code the words follow a colon, without it the text stops before the colon.
  const auto with_code = [](RunError error, std::wstring path) {
    return Failure(error, std::move(path), {}, 5);
  };
  RunFailure fetch = Failure(RunError::kFetch, L"图片\\标志.png");
  fetch.transfer = {TransferError::kStatus, u"HTTP/1.1 503 Service Unavailable", 0};
  // An unreadable list is described by three fields together: what kind of problem it was, the
  // MessagePack error and the offset. The offset 65 must turn up as a number inside the sentence.
  RunFailure unreadable = Failure(RunError::kListUnreadable);
  unreadable.list_problem = FileListProblem::kMessagePack;
  unreadable.list_msgpack_error = MsgPackError::kTruncated;
  unreadable.list_offset = 65;
  // Not every kind prints what it carries. kInstallationLocked has a path and code 5 but shows
  // neither, since its text tells the user to run as administrator, and kLibraryMismatch shows
  // 7z.dll without its folder. kListExpired uses the path for the expiry time and the detail for
  // the machine's time. An unexpected failure without a code says 未知错误 even though it has a
  // detail, and adds the path only when there is one.
  const struct {
    RunFailure failure;
    std::wstring text;
    ExitCode code;
  } cases[] = {
      {Failure(RunError::kDeleteTempList, L"C:\\x\\log\\files.msgpack.tmp"),
       L"删除C:\\x\\log\\files.msgpack.tmp失败！", ExitCode::kDisk},
      {with_code(RunError::kWorkFolder, L"C:\\x\\log\\"), L"无法创建目录:C:\\x\\log\\。拒绝访问",
       ExitCode::kFolder},
      {fetch, L"返回错误：HTTP/1.1 503 Service Unavailable 图片\\标志.png", ExitCode::kArchive},
      {with_code(RunError::kLocalFile, L"C:\\x\\a"), L"无法写入文件:C:\\x\\a。拒绝访问",
       ExitCode::kDisk},
      {Failure(RunError::kDiskReserve, L"a.bin"), L"磁盘空间不足，已停止安装:a.bin",
       ExitCode::kDisk},
      {Failure(RunError::kTooSlow, L"a.bin"), L"下载速度过慢，已停止安装:a.bin",
       ExitCode::kArchive},
      {Failure(RunError::kTooLarge, L"a.bin"), L"文件大小超出限制，已停止安装:a.bin",
       ExitCode::kArchive},
      {Failure(RunError::kListMissing), L"列表文件下载失败！", ExitCode::kList},
      {unreadable, L"解析列表文件错误！MessagePack数据不完整:读取偏移65处的元素时数据不足",
       ExitCode::kList},
      {Failure(RunError::kListSignature), L"列表文件签名无效！", ExitCode::kList},
      {Failure(RunError::kListRollback), L"列表文件早于已安装的版本！", ExitCode::kList},
      {Failure(RunError::kListRollback, {}, L"timestamp"), L"列表文件早于已安装的版本！",
       ExitCode::kList},
      {Failure(RunError::kListExpired, L"2026-12-23 08:00:00 UTC", L"2027-01-05 09:30:00 UTC"),
       L"列表文件已过期！有效期至 2026-12-23 08:00:00 UTC，本机时间为 2027-01-05 09:30:00 UTC。",
       ExitCode::kList},
      {Failure(RunError::kListTimestampSignature), L"列表时间戳签名无效！", ExitCode::kList},
      {Failure(RunError::kListTimestampInvalid, {}, L"wrong-size"), L"列表时间戳无效！",
       ExitCode::kList},
      {Failure(RunError::kListTimestampMismatch), L"列表文件与时间戳不符！", ExitCode::kList},
      {Failure(RunError::kTrustRecordDamaged, L"C:\\V\\log\\files.trust"),
       L"签名密钥记录已损坏，无法确认列表来源：C:\\V\\log\\files.trust。请删除该记录后重新运行。",
       ExitCode::kList},
      {Failure(RunError::kInstallationLocked, L"C:\\Program Files\\Varnelo\\", {}, 5),
       L"更新需要管理员权限：请右键单击 VarneloSetup.exe，选择“以管理员身份运行”。",
       ExitCode::kFolder},
      {Failure(RunError::kPackIndexSignature), L"文件包索引签名无效！", ExitCode::kList},
      {Failure(RunError::kPackIndexInvalid, {}, L"another list"), L"文件包索引无效！",
       ExitCode::kList},
      {Failure(RunError::kUnsafePath, L"aux.txt", L"a device name"),
       L"文件路径不合法，已停止安装:aux.txt", ExitCode::kList},
      {Failure(RunError::kUnpack, L"keep.txt"), L"解压文件失败:keep.txt", ExitCode::kArchive},
      {Failure(RunError::kLibraryMismatch, L"C:\\x\\7z.dll"), L"7z.dll 校验失败！",
       ExitCode::kArchive},
      {Failure(RunError::kDigestMismatch, L"a.txt"), L"检查MD5失败:a.txt", ExitCode::kDigest},
      {with_code(RunError::kMove, L"a.txt"), L"移动文件失败:a.txt。拒绝访问", ExitCode::kDisk},
      {with_code(RunError::kMoveRetry, L"a.txt"), L"失败:a.txt。拒绝访问", ExitCode::kDisk},
      {Failure(RunError::kTargetPath, L"C:\\很长"), L"目标路径过长，无法安装:C:\\很长",
       ExitCode::kDisk},
      {with_code(RunError::kSwitchUnfinished, L"a.txt"),
       L"更新未能完成，文件正被使用:a.txt。拒绝访问。请关闭正在使用该文件的程序后重新运行安装程序。",
       ExitCode::kDisk},
      {with_code(RunError::kCryptoUnavailable, L"bcrypt.dll"),
       L"无法加载系统加密组件：bcrypt.dll。拒绝访问", ExitCode::kUnexpected},
      {Failure(RunError::kCryptoUnavailable, L"bcrypt.dll", L"BCryptOpenAlgorithmProvider SHA256"),
       L"无法加载系统加密组件：bcrypt.dll", ExitCode::kUnexpected},
      {with_code(RunError::kThreadStart, {}), L"无法启动工作线程：拒绝访问", ExitCode::kUnexpected},
      {Failure(RunError::kThreadStart, {}, L"Resource temporarily unavailable"), L"无法启动工作线程",
       ExitCode::kUnexpected},
      {Failure(RunError::kCancelled), L"", ExitCode::kCancelled},
      {with_code(RunError::kUnexpected, L"a.txt"), L"安装出错:拒绝访问 a.txt",
       ExitCode::kUnexpected},
      {Failure(RunError::kUnexpected, {}, L"Content-Range"), L"安装出错:未知错误",
       ExitCode::kUnexpected},
      {Failure(RunError::kUnexpected, L"图片\\标志.png", L"Content-Range"),
       L"安装出错:未知错误 图片\\标志.png", ExitCode::kUnexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.failure));
    EXPECT_EQ(RunFailureText(c.failure, words), c.text);
    // ReportFailure must give the same text as RunFailureText and add the exit code, so the box
    // and the process's result cannot drift apart.
    const FailureReport report = ReportFailure(c.failure, words);
    EXPECT_EQ(report.text, c.text);
    EXPECT_EQ(report.exit_code, c.code);
  }
}

// The engine's words (detail) are English and for the log: no kind's text
// holds them, whatever else the failure carries, except the machine's time
// of an expired list, which its text is made of. The log's line after the
// text gives them.
TEST(RunFailureText, TheEnginesDetailGoesToTheLogAlone) {
  const std::wstring detail = L"Content-Range bytes 5-9/10";
  // The loop casts every number from 0 up to kUnexpected, so that enumerator has to stay last and
  // the values without gaps. A kind added after it would go untested; one added before it is
  // covered without a change here.
  for (int kind = 0; kind <= static_cast<int>(RunError::kUnexpected); ++kind) {
    const auto error = static_cast<RunError>(kind);
    SCOPED_TRACE(to_string(error));
    // Both with and without a system code, because the wording branches on it and the detail could
    // slip in through either branch.
    for (const uint32_t system_error : {0u, 5u}) {
      const RunFailure failure = Failure(error, L"a.txt", detail, system_error);
      const std::wstring text = RunFailureText(failure, L"拒绝访问");
      // The expired list's text already holds the detail, so its log line is empty and the time is
      // not given twice. The checks below would fail for this kind, hence the continue.
      if (error == RunError::kListExpired) {
        EXPECT_NE(text.find(detail), std::wstring::npos);
        EXPECT_EQ(FailureDetailLine(failure), L"");
        continue;
      }
      EXPECT_EQ(text.find(L"Content-Range"), std::wstring::npos) << text;
      EXPECT_EQ(FailureDetailLine(failure), L"详细信息：Content-Range bytes 5-9/10");
    }
    // Without a detail there is no line at all, not a bare heading. The continue above only leaves
    // the inner loop, so this holds for kListExpired as well.
    EXPECT_EQ(FailureDetailLine(Failure(error, L"a.txt")), L"");
  }
  // Loose words from outside a RunFailure get the same heading, so the log reads alike for both.
  EXPECT_EQ(DetailLine(L"bad_alloc"), L"详细信息：bad_alloc");
  // Running out of memory is no fault of the list, so its text says just that, without an offset
  // or a claim about incomplete data.
  RunFailure out_of_memory = Failure(RunError::kListUnreadable);
  out_of_memory.list_problem = FileListProblem::kMessagePack;
  out_of_memory.list_msgpack_error = MsgPackError::kOutOfMemory;
  EXPECT_EQ(RunFailureText(out_of_memory, L""), L"解析列表文件错误！内存不足");
}

TEST(ShortcutFailureText, EachStepSaysWhatFailed) {
  // Code 5 is set for every step, so a text without the system's words shows that the step itself
  // leaves them out, as kLinkObject does.
  const auto failure = [](ShortcutStep step, ShortcutPlace place, std::wstring path) {
    ShortcutFailure f;
    f.step = step;
    f.place = place;
    f.path = std::move(path);
    f.system_error = 5;
    return f;
  };
  // The step picks the sentence, and the place matters for kFolder alone among these: it chooses
  // between the desktop and the Start menu. Those cases have no path, since the folder was never
  // found; the others name the file they were working on.
  const struct {
    ShortcutFailure failure;
    std::wstring text;
  } cases[] = {
      {failure(ShortcutStep::kLinkObject, ShortcutPlace::kDesktop, {}), L"无法创建快捷方式对象"},
      {failure(ShortcutStep::kLinkFields, ShortcutPlace::kDesktop, L"D:\\应用\\Zolmar.exe"),
       L"无法设置快捷方式:D:\\应用\\Zolmar.exe。拒绝访问"},
      {failure(ShortcutStep::kFolder, ShortcutPlace::kDesktop, {}), L"找不到桌面文件夹。拒绝访问"},
      {failure(ShortcutStep::kFolder, ShortcutPlace::kStartMenu, {}),
       L"找不到开始菜单文件夹。拒绝访问"},
      {failure(ShortcutStep::kSave, ShortcutPlace::kStartMenu, L"C:\\开始\\Varnelo.lnk"),
       L"无法保存快捷方式:C:\\开始\\Varnelo.lnk。拒绝访问"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortcutFailureText(c.failure, L"拒绝访问"), c.text);
    // The overload for shortcuts must report the same words as the text function.
    EXPECT_EQ(ReportFailure(c.failure, L"拒绝访问").text, c.text);
  }
}

// The closing box names at most ten files, so a long list cannot push it off the screen.
TEST(UninstallTexts, TheLastBox) {
  EXPECT_EQ(FilesStayedText({L"数据\\资源包.bin"}),
            L"以下文件无法删除，卸载未完成:\r\n数据\\资源包.bin");
  std::vector<std::wstring> many;
  std::wstring shown = L"以下文件无法删除，卸载未完成:";
  // Eleven names, f0 to f10, go in, but only f0 to f9 are expected to be shown; the eleventh is
  // replaced by the dots.
  for (int i = 0; i < 11; ++i) {
    many.push_back(L"f" + std::to_wstring(i));
    if (i < 10) shown += L"\r\nf" + std::to_wstring(i);
  }
  EXPECT_EQ(FilesStayedText(many), shown + L"\r\n...");
  // Exactly ten names fit without dots, which pins the limit from the other side.
  many.pop_back();
  EXPECT_EQ(FilesStayedText(many), shown);
  // The flag adds the sentence about files removed at the next restart, and a non-empty folder
  // adds the one about other files left in it. Each appears without needing the other, and the
  // restart comes first.
  EXPECT_EQ(UninstalledText(false, L""), L"Varnelo 已卸载。");
  EXPECT_EQ(UninstalledText(true, L"D:\\应用"),
            L"Varnelo 已卸载。\r\n正在使用的文件将在重新启动计算机后删除。"
            L"\r\n以下文件夹中仍有其他文件，未被删除:\r\nD:\\应用");
  EXPECT_EQ(UninstalledText(false, L"D:\\应用"),
            L"Varnelo 已卸载。\r\n以下文件夹中仍有其他文件，未被删除:\r\nD:\\应用");
}

// The lines IT staff read in a /LOG= file, each from its function.
TEST(LogLines, EachStepItsWords) {
  // Values go in as the program has them and the line adapts them: EntryPlacedLine takes an index
  // from zero, so 0 of 7 reads 1/7, and EntryWrittenLine puts HKEY_CURRENT_USER before the key.
  // Lines about another program take a finished phrase for its outcome, such as
  // ProcessExitedText(0) or the timeout text.
  const struct {
    std::wstring line;
    std::wstring expected;
  } cases[] = {
      {StartedLine(L"\"C:\\a\\VarneloSetup.exe\" /S"),
       L"VarneloSetup.exe \"C:\\a\\VarneloSetup.exe\" /S"},
      {SilentInstallLine(L"D:\\应用\\"), L"静默安装，安装目录: D:\\应用\\"},
      {SilentUpdateLine(L"D:\\应用\\"), L"静默更新，安装目录: D:\\应用\\"},
      {ListReadLine(7), L"列表已读取，共 7 个文件"},
      {EntryPlacedLine(0, 7), L"文件已就位 1/7"},
      {ShortcutsCreatedLine(L"Varnelo", L"D:\\应用\\Zolmar.exe"),
       L"已创建快捷方式 Varnelo -> D:\\应用\\Zolmar.exe"},
      {ComponentRegisteredLine(L"regsvr32 /s x", ProcessExitedText(0)),
       L"注册组件: regsvr32 /s x，退出代码 0"},
      {ProcessNotStartedText(L"找不到文件"), L"无法启动:找不到文件"},
      {EntryWrittenLine(L"Software\\V"), L"已写入卸载信息 HKEY_CURRENT_USER\\Software\\V"},
      {EntryNotWrittenLine(L"拒绝访问"), L"无法写入卸载信息:拒绝访问"},
      {ExitCodeLine(4), L"退出代码 4"},
      {LogFileFailedText(L"C:\\日志.txt", L"拒绝访问"), L"无法写入日志文件:C:\\日志.txt。拒绝访问"},
      {UninstallingLine(L"D:\\应用\\"), L"卸载: D:\\应用\\"},
      {AskedLine(kUninstallQuestion), L"询问: 确定要卸载 Varnelo 吗？"},
      {ListUnreadableNote(L"D:\\a\\log\\files.msgpack"),
       L"列表文件无法读取，只删除已知的文件:D:\\a\\log\\files.msgpack"},
      {ComponentUnregisteredNote(L"D:\\a\\zolmar64.dll", kProcessTimedOutText),
       L"已注销组件 D:\\a\\zolmar64.dll，regsvr32 超时，已终止"},
      {ShortcutDeletedNote(L"C:\\d\\Varnelo.lnk"), L"已删除快捷方式 C:\\d\\Varnelo.lnk"},
      {DeletedNote(L"a.txt"), L"已删除 a.txt"},
      {InUseNote(L"a.txt"), L"正在使用，重新启动后删除: a.txt"},
      {NotDeletedNote(L"a.txt"), L"无法删除: a.txt"},
      {DeletedAtRestartNote(L"D:\\a"), L"重新启动后删除 D:\\a"},
      {OtherFilesStayNote(L"D:\\a"), L"文件夹中仍有其他文件，未被删除: D:\\a"},
  };
  // A mismatch prints both lines, which is enough to find the case without a trace.
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

}  // namespace
}  // namespace varnelo
