// The client and the fetch against real sockets: tests/http_test_server.py on
// 127.0.0.1 (started by the CTest fixture http_test_server), whose resources
// misbehave on purpose. Nothing here leaves the loopback interface.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "common/errors.h"
#include "common/remote_name.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/win/test_files.h"
#include "installer/run_messages.h"
#include "update/fetch.h"
#include "update/http_client.h"

namespace varnelo {
namespace {

struct ServerPorts {
  uint16_t port = 0;       // the test server
  uint16_t refused = 0;    // bound, not listening
  uint16_t blackhole = 0;  // listening, never accepting
};

const ServerPorts& Server() {
  static const ServerPorts ports = [] {
    std::map<std::string, int> values;
    std::istringstream lines(
        test::ReadFileBytes(VARNELO_TEST_WINE_BINARY_DIR L"\\http-test-server\\server.txt"));
    std::string name;
    int value = 0;
    while (lines >> name >> value) values[name] = value;
    ServerPorts p;
    p.port = static_cast<uint16_t>(values["port"]);
    p.refused = static_cast<uint16_t>(values["refused"]);
    p.blackhole = static_cast<uint16_t>(values["blackhole"]);
    return p;
  }();
  return ports;
}

RepositoryHost Loopback(uint16_t port) { return RepositoryHost{"127.0.0.1", port}; }

// The body of the resources "length", "chunked" and "until-close".
std::string ServerBody() {
  std::string body;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) body.push_back(static_cast<char>(b));
  }
  return body + "\r\n\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n" + "end";
}

std::string Request(std::string_view name, std::string_view cookie_line = "") {
  return "GET /upload/ZOLMAR/" + std::string(name) + " HTTP/1.1\r\n" +
         "Host: 127.0.0.1:" + std::to_string(Server().port) + "\r\n" +
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n" +
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" + std::string(cookie_line) +
         "\r\n";
}

// The name part a status string ends with: the decoded remote name, or the
// name itself when it does not decode.
std::wstring NamePart(const std::wstring& rfn) {
  try {
    return ToWide(DecodeRemoteName(WideToAnsi(rfn)));
  } catch (const EncodingError&) {
    return rfn;
  }
}

std::wstring Failed(std::wstring_view message, const std::wstring& rfn) {
  return L"ER返回错误：" + std::wstring(message) + L" " + NamePart(rfn);
}

// A fetch's outcome as the window words it (after "ER"), or "OK": what the
// fetch gives the run is checked through the text the user would see.
std::wstring DownloadFile(HttpClient& client, const std::wstring& rfn, const std::wstring& lfn) {
  const FetchResult result = Fetch(client, WideToUtf8(rfn), lfn);
  if (result.ok()) return L"OK";
  RunFailure failure = result.error == FetchError::kTransfer
                           ? Failure(RunError::kFetch, NamePart(rfn))
                           : Failure(RunError::kLocalFile, lfn, {}, result.system_error);
  failure.transfer = result.transfer;
  return L"ER" + RunFailureText(failure);
}

class HttpFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Server().port, 0) << "the http_test_server fixture is not running";
  }

  std::wstring Fetch(HttpClient& with, const std::wstring& rfn) {
    return DownloadFile(with, rfn, folder_ / L"fetched.bin");
  }
  std::wstring Fetch(const std::wstring& rfn) { return Fetch(client_, rfn); }
  std::string Fetched() { return test::ReadFileBytes(folder_ / L"fetched.bin"); }

  // The number of the connection that carries the next fetch.
  int ConnectionNumber() {
    EXPECT_EQ(Fetch(L"conn"), L"OK");
    return std::stoi(Fetched());
  }

  test::TempFolder folder_;
  HttpClient client_{Loopback(Server().port)};
};

TEST_F(HttpFetch, RequestBytesAreExact) {
  ASSERT_EQ(Fetch(L"echo"), L"OK");
  EXPECT_EQ(Fetched(), Request("echo"));
  // The same over the kept connection.
  ASSERT_EQ(Fetch(L"echo"), L"OK");
  EXPECT_EQ(Fetched(), Request("echo"));
}

TEST_F(HttpFetch, SuccessfulBodies) {
  const struct {
    const wchar_t* name;
    std::string body;
  } cases[] = {
      {L"length", ServerBody()},
      {L"chunked", ServerBody()},
      {L"until-close", ServerBody()},
      {L"empty", ""},
      {L"no-content", ""},
      {L"continue", "after continue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    // An old file of the same name is emptied first.
    test::WriteFileBytes(folder_ / L"fetched.bin", std::string(5000, 'o'));
    EXPECT_EQ(Fetch(c.name), L"OK");
    EXPECT_EQ(Fetched(), c.body);
  }
}

TEST_F(HttpFetch, OtherStatusesFailWithTheStatusLineAndAnEmptyFile) {
  const struct {
    const wchar_t* name;
    const wchar_t* status_line;
  } cases[] = {
      {L"status-404", L"HTTP/1.1 404 Not Found"},
      {L"status-301", L"HTTP/1.1 301 Moved Permanently"},
      {L"status-302", L"HTTP/1.1 302 Found"},
      {L"status-304", L"HTTP/1.1 304 Not Modified"},
      {L"status-401", L"HTTP/1.1 401 Unauthorized"},
      {L"status-500", L"HTTP/1.1 500 Internal Server Error"},
      {L"status-503", L"HTTP/1.0 503 Service Unavailable"},
      {L"latin1", L"HTTP/1.1 404 Nicht gefunden \u00E4\u00F6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    test::WriteFileBytes(folder_ / L"fetched.bin", "old");
    EXPECT_EQ(Fetch(c.name), Failed(c.status_line, c.name));
    EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
  }
}

TEST_F(HttpFetch, MissingArchiveNamesItsRelativePath) {
  const std::wstring rfn = AsciiToWide(EncodeRemoteName(u"图片\\标志.png"));
  const std::wstring lfn = folder_ / rfn;
  EXPECT_EQ(DownloadFile(client_, rfn, lfn), L"ER返回错误：HTTP/1.1 404 Not Found 图片\\标志.png");
  EXPECT_FALSE(test::PathExists(lfn));
}

TEST_F(HttpFetch, PlainNameThatDoesNotDecodeIsShownAsItIs) {
  EXPECT_EQ(DownloadFile(client_, L"7z.dll", folder_ / L"7z.dll"),
            L"ER返回错误：HTTP/1.1 404 Not Found 7z.dll");
}

TEST_F(HttpFetch, RedirectIsNotFollowed) {
  EXPECT_EQ(Fetch(L"moved"), Failed(L"HTTP/1.1 301 Moved Permanently", L"moved"));
  EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
  ASSERT_EQ(Fetch(L"hits-moved-target"), L"OK");
  EXPECT_EQ(Fetched(), "0");
}

TEST_F(HttpFetch, KeptConnectionCarriesLaterFetches) {
  const int first = ConnectionNumber();
  EXPECT_TRUE(client_.Connected());
  EXPECT_EQ(ConnectionNumber(), first);
  EXPECT_EQ(Fetch(L"status-404"), Failed(L"HTTP/1.1 404 Not Found", L"status-404"));
  EXPECT_EQ(Fetch(L"chunked"), L"OK");
  EXPECT_EQ(ConnectionNumber(), first);
}

TEST_F(HttpFetch, ConnectionClosedByTheServerWhileIdleIsReplaced) {
  const int first = ConnectionNumber();
  HttpClient other(Loopback(Server().port));
  ASSERT_EQ(Fetch(other, L"_close-" + std::to_wstring(first)), L"OK");
  const int second = ConnectionNumber();
  EXPECT_NE(second, first);
  EXPECT_EQ(ConnectionNumber(), second);
}

TEST_F(HttpFetch, ConnectionsThatMayNotBeReusedAreNot) {
  // Each of these leaves the connection unusable for another exchange.
  const wchar_t* cases[] = {L"close", L"close-header-only", L"http10", L"until-close",
                            L"extra-bytes"};
  for (const wchar_t* name : cases) {
    SCOPED_TRACE(WideToUtf8(name));
    const int before = ConnectionNumber();
    EXPECT_EQ(Fetch(name), L"OK");
    EXPECT_FALSE(client_.Connected());
    EXPECT_NE(ConnectionNumber(), before);
  }
}

TEST_F(HttpFetch, DisconnectClosesTheKeptConnection) {
  const int first = ConnectionNumber();
  client_.Disconnect();
  EXPECT_FALSE(client_.Connected());
  EXPECT_NE(ConnectionNumber(), first);
}

TEST_F(HttpFetch, CookiesAreSentBackForTheClientsLife) {
  ASSERT_EQ(Fetch(L"set-cookie"), L"OK");
  // The one for another path and the one marked Secure stay home.
  ASSERT_EQ(Fetch(L"echo"), L"OK");
  EXPECT_EQ(Fetched(), Request("echo", "Cookie: lang=zh-CN; session=abc123\r\n"));
  // Over a new connection too.
  client_.Disconnect();
  ASSERT_EQ(Fetch(L"echo"), L"OK");
  EXPECT_EQ(Fetched(), Request("echo", "Cookie: lang=zh-CN; session=abc123\r\n"));
  // Another client has none.
  HttpClient fresh(Loopback(Server().port));
  ASSERT_EQ(Fetch(fresh, L"echo"), L"OK");
  EXPECT_EQ(Fetched(), Request("echo"));
}

TEST_F(HttpFetch, ConnectFailures) {
  HttpClient refused(Loopback(Server().refused));
  EXPECT_EQ(Fetch(refused, L"7z.dll"),
            L"ER返回错误：Socket Error # 10061\r\nConnection refused. 7z.dll");

  HttpClient unknown(RepositoryHost{"repository.varnelo.invalid", 80});
  EXPECT_EQ(Fetch(unknown, L"7z.dll"),
            L"ER返回错误：Socket Error # 11001\r\nHost not found. 7z.dll");

  HttpClient stuck(Loopback(Server().blackhole));
  stuck.SetConnectTimeout(500);
  EXPECT_EQ(Fetch(stuck, L"7z.dll"), L"ER返回错误：Connect timed out. 7z.dll");
  EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
}

TEST_F(HttpFetch, ReadTimeOuts) {
  client_.SetReadTimeout(300);
  EXPECT_EQ(Fetch(L"stall-head"), Failed(L"Read timed out.", L"stall-head"));
  EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(Fetch(L"stall-body"), Failed(L"Read timed out.", L"stall-body"));
  EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
  EXPECT_EQ(Fetch(L"length"), L"OK");
}

TEST_F(HttpFetch, ReadTimeOutOfTenSecondsByDefault) {
  HttpClient standard(Loopback(Server().port));
  EXPECT_EQ(standard.ConnectTimeout(), 5000u);
  EXPECT_EQ(standard.ReadTimeout(), 10000u);
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(Fetch(standard, L"stall-head"), Failed(L"Read timed out.", L"stall-head"));
  EXPECT_GE(::GetTickCount64() - start, 9900u);
}

TEST_F(HttpFetch, BrokenTransfersFail) {
  const struct {
    const wchar_t* name;
    const wchar_t* message;
  } cases[] = {
      {L"cut-length", L"Connection Closed Gracefully."},
      {L"cut-chunked", L"Connection Closed Gracefully."},
      {L"cut-head", L"Connection Closed Gracefully."},
      {L"nothing", L"Connection Closed Gracefully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    EXPECT_EQ(Fetch(c.name), Failed(c.message, c.name));
    EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
    EXPECT_FALSE(client_.Connected());
    EXPECT_EQ(Fetch(L"length"), L"OK");
  }
}

TEST_F(HttpFetch, ResetFails) {
  // Windows reports a reset by the server as 10054. Wine 8 reports it now as
  // that, now as an orderly close (it depends on when the reset arrives);
  // either way the fetch fails and drops what had arrived.
  const struct {
    const wchar_t* name;
  } cases[] = {{L"reset"}, {L"reset-now"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    const std::wstring status = Fetch(c.name);
    EXPECT_TRUE(status == Failed(L"Socket Error # 10054\r\nConnection reset by peer.", c.name) ||
                status == Failed(L"Connection Closed Gracefully.", c.name))
        << WideToUtf8(status);
    EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
    EXPECT_FALSE(client_.Connected());
  }
}

TEST_F(HttpFetch, ResponsesBeyondTheLimitsAreRefused) {
  const struct {
    const wchar_t* name;
    const wchar_t* message;
  } cases[] = {
      {L"big-header", L"HTTP header line too long."},
      {L"many-headers", L"Too many HTTP header lines."},
      {L"big-chunk", L"HTTP chunk size too large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    EXPECT_EQ(Fetch(c.name), Failed(c.message, c.name));
    EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
    EXPECT_FALSE(client_.Connected());
    EXPECT_EQ(Fetch(L"length"), L"OK");
  }
}

// A fetch is bounded in what it brings, in the free space it may take and in
// how slowly it may arrive; each bound ends it with its own kind, drops the
// connection and leaves no file.
TEST_F(HttpFetch, BoundsEndAFetch) {
  const struct {
    const char* name;
    FetchLimits limits;
    FetchError error;
  } cases[] = {
      {"huge-length", {}, FetchError::kDiskReserve},
      {"huge-length", {.max_bytes = 1 << 20}, FetchError::kTooLarge},
      {"endless", {.max_bytes = 50000}, FetchError::kTooLarge},
      {"length", {.disk_reserve = UINT64_MAX / 2}, FetchError::kDiskReserve},
      {"trickle", {.slow_window_ms = 1000, .slow_floor_bytes_per_second = 100}, FetchError::kTooSlow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchResult result = varnelo::Fetch(client_, c.name, folder_ / L"fetched.bin", c.limits);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));
    EXPECT_FALSE(client_.Connected());
  }
  EXPECT_EQ(Fetch(L"length"), L"OK");
}

TEST_F(HttpFetch, LocalFileThatCannotBeCreatedIsReportedAndNothingIsSent) {
  const std::wstring lfn = folder_ / L"no-such-folder\\never-sent";
  const FetchResult result = varnelo::Fetch(client_, "never-sent", lfn);
  EXPECT_EQ(result.error, FetchError::kLocalFile);
  EXPECT_EQ(result.system_error, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(DownloadFile(client_, L"never-sent", lfn),
            L"ER无法写入文件:" + lfn + L"。" + SystemErrorText(ERROR_PATH_NOT_FOUND));

  ASSERT_EQ(Fetch(L"hits-never-sent"), L"OK");
  EXPECT_EQ(Fetched(), "0");
}

// The made-up body of the server's "flaky/" resources (version 0 or later).
std::string MadeUpBody(size_t size, unsigned version) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    body[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16) ^ (0x5B * version)) & 0xFF);
  }
  return body;
}

// A cut transfer keeps its bytes with the answer's validator, and a fetch
// with that resume point asks for the rest only: a 206 is appended, a 200
// (the resource changed meanwhile) replaces what was kept.
TEST_F(HttpFetch, ACutTransferIsContinuedWithARangeRequest) {
  const struct {
    const char* name;
    unsigned final_version;
  } cases[] = {{"flaky/cut,ok/resume", 0}, {"flaky/cut,change,ok/replaced", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring lfn = folder_ / L"resumed.bin";
    const FetchResult cut = varnelo::Fetch(client_, c.name, lfn);
    ASSERT_EQ(cut.error, FetchError::kTransfer);
    EXPECT_EQ(cut.transfer.error, TransferError::kConnectionClosed);
    EXPECT_EQ(cut.bytes_kept, 150000u);
    EXPECT_EQ(cut.validator.front(), '"');  // the ETag, strong
    ASSERT_EQ(test::ReadFileBytes(lfn).size(), 150000u);

    uint64_t last_bytes = 0;
    std::optional<uint64_t> last_total;
    const ResumePoint resume{cut.bytes_kept, cut.validator};
    const FetchResult rest = varnelo::Fetch(client_, c.name, lfn, {}, &resume,
                                            [&](uint64_t bytes, std::optional<uint64_t> total) {
                                              last_bytes = bytes;
                                              last_total = total;
                                            });
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(test::ReadFileBytes(lfn), MadeUpBody(300000, c.final_version));
    EXPECT_EQ(last_bytes, 300000u);
    EXPECT_EQ(last_total, std::optional<uint64_t>(300000));
  }
  // A refusal keeps nothing to continue from.
  const FetchResult refused = varnelo::Fetch(client_, "flaky/404/none", folder_ / L"x.bin");
  EXPECT_EQ(refused.transfer.status, 404);
  EXPECT_EQ(refused.bytes_kept, 0u);
  EXPECT_FALSE(FileExists(folder_ / L"x.bin"));
  // A 503 carries its Retry-After.
  const FetchResult busy = varnelo::Fetch(client_, "flaky/503:7,ok/busy", folder_ / L"x.bin");
  EXPECT_EQ(busy.transfer.status, 503);
  EXPECT_EQ(busy.transfer.retry_after_seconds, 7);
}

}  // namespace
}  // namespace varnelo
