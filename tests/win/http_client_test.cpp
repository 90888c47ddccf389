// The client and the fetch against real sockets: tests/http_test_server.py on
// 127.0.0.1 (started by the CTest fixture http_test_server), whose resources
// misbehave on purpose. Nothing here leaves the loopback interface.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>

#include "common/utf8.h"
#include "http/http_client.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/win/fault_server.h"
#include "tests/win/test_files.h"
#include "transport/fetch.h"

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

HostPort Loopback(uint16_t port) { return HostPort{"127.0.0.1", port}; }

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

// A fetch's outcome in a few words: "OK", or the failure's kinds and what
// the client saw, e.g. "transfer status HTTP/1.1 404 Not Found",
// "transfer socket 10061", "transfer read-timed-out", "local-file 3". What
// the user reads for each is the installer's business (installer/user_texts.h).
std::string Outcome(const FetchResult& result) {
  switch (result.error) {
    case FetchError::kNone:
      return "OK";
    case FetchError::kTransfer: {
      std::string text = std::string("transfer ") + to_string(result.transfer.error);
      if (result.transfer.error == TransferError::kSocket) {
        text += " " + std::to_string(result.transfer.socket_error);
      }
      if (result.transfer.error == TransferError::kStatus) {
        text += " " + Utf16ToUtf8(result.transfer.status_line);
      }
      return text;
    }
    case FetchError::kLocalFile:
      return "local-file " + std::to_string(result.system_error);
    case FetchError::kDiskReserve:
      return "disk-reserve";
    case FetchError::kTooLarge:
      return "too-large";
    case FetchError::kTooSlow:
      return "too-slow";
    case FetchError::kCancelled:
      return "cancelled";
    case FetchError::kBadRange:
      return "bad-range";
  }
  return "?";
}

// What a fetch told of its progress, the last time; a single fetch never
// waits to try again (the resilient fetch does).
struct ProgressRecord final : FetchEvents {
  void OnFetchProgress(uint64_t bytes, std::optional<uint64_t> total) override {
    last_bytes = bytes;
    last_total = total;
  }
  void OnRetryWaiting(unsigned, uint32_t) override { ++retry_waits; }

  uint64_t last_bytes = 0;
  std::optional<uint64_t> last_total;
  int retry_waits = 0;
};

class HttpFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Server().port, 0) << "the http_test_server fixture is not running";
  }

  std::string Fetch(HttpClient& with, const std::wstring& rfn) {
    return Outcome(varnelo::Fetch(with, WideToUtf8(rfn), folder_ / L"fetched.bin"));
  }
  std::string Fetch(const std::wstring& rfn) { return Fetch(client_, rfn); }
  std::string Fetched() { return test::ReadFileBytes(folder_ / L"fetched.bin"); }

  // The number of the connection that carries the next fetch.
  int ConnectionNumber() {
    EXPECT_EQ(Fetch(L"conn"), "OK");
    return std::stoi(Fetched());
  }

  test::TempFolder folder_;
  HttpClient client_{Loopback(Server().port)};
};

TEST_F(HttpFetch, RequestBytesAreExact) {
  ASSERT_EQ(Fetch(L"echo"), "OK");
  EXPECT_EQ(Fetched(), Request("echo"));
  // The same over the kept connection.
  ASSERT_EQ(Fetch(L"echo"), "OK");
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
    EXPECT_EQ(Fetch(c.name), "OK");
    EXPECT_EQ(Fetched(), c.body);
  }
}

TEST_F(HttpFetch, OtherStatusesFailWithTheStatusLineAndAnEmptyFile) {
  const struct {
    const wchar_t* name;
    const char* status_line;
  } cases[] = {
      {L"status-404", "HTTP/1.1 404 Not Found"},
      {L"status-301", "HTTP/1.1 301 Moved Permanently"},
      {L"status-302", "HTTP/1.1 302 Found"},
      {L"status-304", "HTTP/1.1 304 Not Modified"},
      {L"status-401", "HTTP/1.1 401 Unauthorized"},
      {L"status-500", "HTTP/1.1 500 Internal Server Error"},
      {L"status-503", "HTTP/1.0 503 Service Unavailable"},
      // Each byte of the line one character, as received.
      {L"latin1", "HTTP/1.1 404 Nicht gefunden \u00E4\u00F6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    test::WriteFileBytes(folder_ / L"fetched.bin", "old");
    EXPECT_EQ(Fetch(c.name), std::string("transfer status ") + c.status_line);
    EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
  }
}

TEST_F(HttpFetch, RedirectIsNotFollowed) {
  EXPECT_EQ(Fetch(L"moved"), "transfer status HTTP/1.1 301 Moved Permanently");
  EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
  ASSERT_EQ(Fetch(L"hits-moved-target"), "OK");
  EXPECT_EQ(Fetched(), "0");
}

TEST_F(HttpFetch, KeptConnectionCarriesLaterFetches) {
  const int first = ConnectionNumber();
  EXPECT_TRUE(client_.Connected());
  EXPECT_EQ(ConnectionNumber(), first);
  EXPECT_EQ(Fetch(L"status-404"), "transfer status HTTP/1.1 404 Not Found");
  EXPECT_EQ(Fetch(L"chunked"), "OK");
  EXPECT_EQ(ConnectionNumber(), first);
}

TEST_F(HttpFetch, ConnectionClosedByTheServerWhileIdleIsReplaced) {
  const int first = ConnectionNumber();
  HttpClient other(Loopback(Server().port));
  ASSERT_EQ(Fetch(other, L"_close-" + std::to_wstring(first)), "OK");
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
    EXPECT_EQ(Fetch(name), "OK");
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
  ASSERT_EQ(Fetch(L"set-cookie"), "OK");
  // The one for another path and the one marked Secure stay home.
  ASSERT_EQ(Fetch(L"echo"), "OK");
  EXPECT_EQ(Fetched(), Request("echo", "Cookie: lang=zh-CN; session=abc123\r\n"));
  // Over a new connection too.
  client_.Disconnect();
  ASSERT_EQ(Fetch(L"echo"), "OK");
  EXPECT_EQ(Fetched(), Request("echo", "Cookie: lang=zh-CN; session=abc123\r\n"));
  // Another client has none.
  HttpClient fresh(Loopback(Server().port));
  ASSERT_EQ(Fetch(fresh, L"echo"), "OK");
  EXPECT_EQ(Fetched(), Request("echo"));
}

TEST_F(HttpFetch, ConnectFailures) {
  HttpClient refused(Loopback(Server().refused));
  EXPECT_EQ(Fetch(refused, L"7z.dll"), "transfer socket 10061");

  HttpClient unknown(HostPort{"repository.varnelo.invalid", 80});
  EXPECT_EQ(Fetch(unknown, L"7z.dll"), "transfer socket 11001");

  HttpClient stuck(Loopback(Server().blackhole));
  stuck.SetConnectTimeout(500);
  EXPECT_EQ(Fetch(stuck, L"7z.dll"), "transfer connect-timed-out");
  EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
}

TEST_F(HttpFetch, ReadTimeOuts) {
  client_.SetReadTimeout(300);
  EXPECT_EQ(Fetch(L"stall-head"), "transfer read-timed-out");
  EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(Fetch(L"stall-body"), "transfer read-timed-out");
  EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
  EXPECT_EQ(Fetch(L"length"), "OK");
}

TEST_F(HttpFetch, ReadTimeOutOfTenSecondsByDefault) {
  HttpClient standard(Loopback(Server().port));
  EXPECT_EQ(standard.ConnectTimeout(), 5000u);
  EXPECT_EQ(standard.ReadTimeout(), 10000u);
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(Fetch(standard, L"stall-head"), "transfer read-timed-out");
  EXPECT_GE(::GetTickCount64() - start, 9900u);
}

// Responses cut short or beyond the client's limits fail with their kind,
// drop the connection and leave no file; the next fetch opens a new one.
TEST_F(HttpFetch, BrokenAndOversizedResponsesFail) {
  const struct {
    const wchar_t* name;
    const char* outcome;
  } cases[] = {
      {L"cut-length", "transfer connection-closed"},
      {L"cut-chunked", "transfer connection-closed"},
      {L"cut-head", "transfer connection-closed"},
      {L"nothing", "transfer connection-closed"},
      {L"big-header", "transfer header-line-too-long"},
      {L"many-headers", "transfer too-many-headers"},
      {L"big-chunk", "transfer chunk-size-too-large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    EXPECT_EQ(Fetch(c.name), c.outcome);
    EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
    EXPECT_FALSE(client_.Connected());
    EXPECT_EQ(Fetch(L"length"), "OK");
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
    const std::string outcome = Fetch(c.name);
    EXPECT_TRUE(outcome == "transfer socket 10054" || outcome == "transfer connection-closed")
        << outcome;
    EXPECT_FALSE(test::PathExists(folder_ / L"fetched.bin"));  // a failed fetch leaves nothing
    EXPECT_FALSE(client_.Connected());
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
  EXPECT_EQ(Fetch(L"length"), "OK");
}

TEST_F(HttpFetch, LocalFileThatCannotBeCreatedIsReportedAndNothingIsSent) {
  const std::wstring lfn = folder_ / L"no-such-folder\\never-sent";
  const FetchResult result = varnelo::Fetch(client_, "never-sent", lfn);
  EXPECT_EQ(result.error, FetchError::kLocalFile);
  EXPECT_EQ(result.system_error, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));

  ASSERT_EQ(Fetch(L"hits-never-sent"), "OK");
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

    ProgressRecord progress;
    const ResumePoint resume{cut.bytes_kept, cut.validator};
    const FetchResult rest = varnelo::Fetch(client_, c.name, lfn, {}, &resume, &progress);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(test::ReadFileBytes(lfn), MadeUpBody(300000, c.final_version));
    EXPECT_EQ(progress.last_bytes, 300000u);
    EXPECT_EQ(progress.last_total, std::optional<uint64_t>(300000));
    EXPECT_EQ(progress.retry_waits, 0);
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

// What a fetch into memory holds: archive.bytes when it stayed there, else
// the file's bytes (and then nothing may be left in memory).
std::string Held(const FetchedResource& archive) {
  if (archive.in_memory) return archive.bytes;
  EXPECT_TRUE(archive.bytes.empty());
  return test::ReadFileBytes(archive.path);
}

// A body of at most the limit stays in memory and no file is made; one
// announced larger, or growing past it without a length, ends whole in the
// file. The limit 0 is the file alone. A stale file at the path goes.
TEST_F(HttpFetch, AnArchiveStaysInMemoryUpToItsLimitThenSpillsToItsFile) {
  const size_t n = ServerBody().size();
  const struct {
    const char* name;
    size_t limit;
    bool in_memory;
  } cases[] = {
      {"length", n - 1, false},      {"length", n, true},       {"length", n + 1, true},
      {"length", 0, false},          {"chunked", n - 1, false}, {"chunked", n, true},
      {"chunked", 258, false},  // crossed while the pieces arrive (1, 2, 255, 256, ...)
      {"chunked", 0, false},         {"until-close", n - 1, false}, {"until-close", n, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
    FetchedResource archive;
    archive.path = folder_ / L"archive.7z";
    test::WriteFileBytes(archive.path, "stale");
    ProgressRecord progress;
    const FetchResult result =
        FetchResource(client_, c.name, archive, c.limit, {}, nullptr, &progress);
    ASSERT_EQ(Outcome(result), "OK");
    EXPECT_EQ(archive.in_memory, c.in_memory);
    EXPECT_EQ(test::PathExists(archive.path), !c.in_memory);
    EXPECT_EQ(Held(archive), ServerBody());
    EXPECT_EQ(progress.last_bytes, n);
  }
  // An empty body is an empty archive in memory; the request is the one a
  // fetch into a file sends.
  FetchedResource archive;
  archive.path = folder_ / L"archive.7z";
  ASSERT_EQ(Outcome(FetchResource(client_, "empty", archive, 1 << 20)), "OK");
  EXPECT_TRUE(archive.in_memory);
  EXPECT_EQ(archive.bytes, "");
  ASSERT_EQ(Outcome(FetchResource(client_, "echo", archive, 1 << 20)), "OK");
  EXPECT_EQ(archive.bytes, Request("echo"));
  EXPECT_FALSE(test::PathExists(archive.path));
}

// The bounds hold in memory as in the file; the disk's reserve is asked only
// once the body goes to the file. A fetch that fails keeps nothing.
TEST_F(HttpFetch, BoundsHoldForAFetchIntoMemory) {
  std::stop_source stopped;
  stopped.request_stop();
  const struct {
    const char* what;
    const char* name;
    FetchLimits limits;
    size_t memory_limit;
    FetchError error;
  } cases[] = {
      {"announced beyond the limit", "huge-length", {}, 1 << 20, FetchError::kDiskReserve},
      {"announced beyond max_bytes", "huge-length", {.max_bytes = 1 << 20}, 1 << 20,
       FetchError::kTooLarge},
      {"grows beyond max_bytes", "endless", {.max_bytes = 50000}, 1 << 20, FetchError::kTooLarge},
      {"reserve, in memory", "length", {.disk_reserve = UINT64_MAX / 2}, 1 << 20,
       FetchError::kNone},
      {"reserve, announced", "length", {.disk_reserve = UINT64_MAX / 2}, 100,
       FetchError::kDiskReserve},
      {"reserve, grown", "chunked", {.disk_reserve = UINT64_MAX / 2}, 258,
       FetchError::kDiskReserve},
      {"slow", "trickle", {.slow_window_ms = 1000, .slow_floor_bytes_per_second = 100}, 1 << 20,
       FetchError::kTooSlow},
      {"stopped", "length", {.stop = stopped.get_token()}, 1 << 20, FetchError::kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FetchedResource archive;
    archive.path = folder_ / L"archive.7z";
    const FetchResult result = FetchResource(client_, c.name, archive, c.memory_limit, c.limits);
    EXPECT_EQ(result.error, c.error);
    if (result.ok()) {
      EXPECT_EQ(Held(archive), ServerBody());
      continue;
    }
    EXPECT_EQ(result.bytes_kept, 0u);
    EXPECT_TRUE(archive.bytes.empty());
    EXPECT_FALSE(test::PathExists(archive.path));
    EXPECT_FALSE(client_.Connected());
  }
}

// A cut transfer into memory keeps its bytes there (or in the file it had
// spilled to) and continues with a range request for the rest: a 206 is
// appended, a 200 (the resource changed) replaces what was kept.
TEST_F(HttpFetch, ACutTransferIntoMemoryIsContinuedWithARangeRequest) {
  test::FaultServer server(VARNELO_TEST_WINE_BINARY_DIR L"\\http-test-server\\");
  const struct {
    const char* name;
    size_t memory_limit;
    bool in_memory;
    unsigned final_version;
    const char* resumed_status;
  } cases[] = {
      {"flaky/cut,ok/memory", 1 << 20, true, 0, "206"},
      {"flaky/cut,change,ok/memory-replaced", 1 << 20, true, 1, "200"},
      {"flaky/cut,ok/spilled", 100000, false, 0, "206"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FetchedResource archive;
    archive.path = folder_ / L"archive.7z";
    const FetchResult cut = FetchResource(client_, c.name, archive, c.memory_limit);
    ASSERT_EQ(cut.error, FetchError::kTransfer);
    ASSERT_EQ(cut.bytes_kept, 150000u);
    EXPECT_EQ(archive.in_memory, c.in_memory);
    EXPECT_EQ(test::PathExists(archive.path), !c.in_memory);
    EXPECT_EQ(Held(archive), MadeUpBody(300000, 0).substr(0, 150000));

    ProgressRecord progress;
    const ResumePoint resume{cut.bytes_kept, cut.validator};
    const FetchResult rest =
        FetchResource(client_, c.name, archive, c.memory_limit, {}, &resume, &progress);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(archive.in_memory, c.in_memory);
    EXPECT_EQ(test::PathExists(archive.path), !c.in_memory);
    EXPECT_EQ(Held(archive), MadeUpBody(300000, c.final_version));
    EXPECT_EQ(progress.last_bytes, 300000u);
    EXPECT_EQ(progress.last_total, std::optional<uint64_t>(300000));

    std::vector<test::FaultServerRequest> sent;
    for (const test::FaultServerRequest& r : server.Requests()) {
      if (r.target == std::string("/upload/ZOLMAR/") + c.name) sent.push_back(r);
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].range, "-");
    EXPECT_EQ(sent[1].range, "bytes=150000-");
    EXPECT_EQ(sent[1].status, c.resumed_status);
  }
  // A resume point that is not what the archive holds starts over, without
  // a range.
  FetchedResource archive;
  archive.path = folder_ / L"fresh.7z";
  archive.in_memory = true;
  archive.bytes = "not the first bytes";
  const ResumePoint elsewhere{150000, "\"m-other\""};
  ASSERT_TRUE(FetchResource(client_, "flaky/ok/fresh", archive, 1 << 20, {}, &elsewhere).ok());
  EXPECT_EQ(archive.bytes, MadeUpBody(300000, 0));
  // A refusal keeps nothing to continue from.
  const FetchResult refused = FetchResource(client_, "flaky/404/none-memory", archive, 1 << 20);
  EXPECT_EQ(refused.transfer.status, 404);
  EXPECT_EQ(refused.bytes_kept, 0u);
  EXPECT_TRUE(archive.bytes.empty());
  EXPECT_FALSE(test::PathExists(archive.path));
}

}  // namespace
}  // namespace varnelo
