// Byte ranges of one large file in one request, over real sockets: against
// nginx on loopback serving a random pack (the CTest fixture range_pack:
// multipart answers, neighbours, single parts, ranges past the end), and
// against tests/http_test_server.py (fixture http_test_server) for a server
// that ignores ranges, whose large body must not be read past the last
// requested byte, for cut transfers and for the fetch's bounds.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "ranges/range_fetch.h"
#include "test_paths.h"
#include "tests/win/fault_server.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

const std::wstring kPackFolder = VARNELO_TEST_WINE_BINARY_DIR L"\\range-pack\\";

// The pack nginx serves as /upload/ZOLMAR/pack.bin.
const std::string& Pack() {
  static const std::string pack = test::ReadFileBytes(kPackFolder + L"root\\upload\\ZOLMAR\\pack.bin");
  return pack;
}

// Requests for the pack in nginx's access log, as "STATUS BODY_BYTES".
std::vector<std::string> NginxPackRequests() {
  std::istringstream log(test::ReadFileBytes(kPackFolder + L"nginx\\access.log"));
  std::vector<std::string> requests;
  std::string line;
  while (std::getline(log, line)) {
    const std::string request = "\"GET /upload/ZOLMAR/pack.bin HTTP/1.1\" ";
    const size_t at = line.find(request);
    if (at == std::string::npos) continue;
    std::istringstream rest(line.substr(at + request.size()));
    std::string status, bytes;
    rest >> status >> bytes;
    requests.push_back(status + " " + bytes);
  }
  return requests;
}

// Byte `i` of the test server's made-up bodies (version 0).
char MadeUpByte(uint64_t i) { return static_cast<char>((i ^ (i >> 8) ^ (i >> 16)) & 0xFF); }

std::string MadeUpBytes(uint64_t first, uint64_t size) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  for (uint64_t i = first; i < first + size; ++i) bytes.push_back(MadeUpByte(i));
  return bytes;
}

// Keeps each range's bytes; every call must continue its range. Says stop
// at the second call for range `stop_in_range`, when set.
class KeepingSink final : public RangeSink {
 public:
  explicit KeepingSink(size_t ranges) : bytes(ranges) {}
  bool OnRangeBytes(size_t index, uint64_t offset, std::string_view data) override {
    EXPECT_LT(index, bytes.size());
    EXPECT_EQ(offset, bytes[index].size());
    EXPECT_FALSE(data.empty());
    if (index == stop_in_range && !bytes[index].empty()) return false;
    bytes[index].append(data);
    return true;
  }
  std::vector<std::string> bytes;
  size_t stop_in_range = SIZE_MAX;
};

struct ProgressRecord final : FetchEvents {
  void OnFetchProgress(uint64_t bytes, std::optional<uint64_t> total) override {
    last_bytes = bytes;
    last_total = total;
  }
  void OnRetryWaiting(unsigned, uint32_t) override {}
  uint64_t last_bytes = 0;
  std::optional<uint64_t> last_total;
};

// A failed fetch in a few words: "transfer read-timed-out", "bad-range".
std::string Failure(const RangeFetchResult& result) {
  std::string text = to_string(result.fetch.error);
  if (result.fetch.error == FetchError::kTransfer) {
    text += std::string(" ") + to_string(result.fetch.transfer.error);
    if (result.fetch.transfer.status != 0) text += " " + std::to_string(result.fetch.transfer.status);
    if (result.fetch.transfer.socket_error != 0) {
      text += " " + std::to_string(result.fetch.transfer.socket_error);
    }
  }
  return text;
}

std::vector<uint64_t> Sizes(const std::vector<std::string>& bytes) {
  std::vector<uint64_t> sizes;
  for (const std::string& b : bytes) sizes.push_back(b.size());
  return sizes;
}

std::vector<uint64_t> Sizes(const std::vector<ByteRange>& ranges) {
  std::vector<uint64_t> sizes;
  for (const ByteRange& r : ranges) sizes.push_back(r.size);
  return sizes;
}

class RangesFromNginx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(Pack().size(), 6000000u) << "the range_pack fixture is not running"; }

  // Fetches `ranges` of the pack and checks that every byte that came is the
  // pack's own.
  RangeFetchResult Fetch(const std::vector<ByteRange>& ranges, KeepingSink& sink,
                         const FetchLimits& limits = {}, FetchEvents* events = nullptr) {
    RangeFetchResult result = FetchRanges(client_, "pack.bin", ranges, sink, limits, events);
    EXPECT_EQ(result.received, Sizes(sink.bytes));
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (sink.bytes[i].empty()) continue;  // may start past the pack's end
      EXPECT_EQ(sink.bytes[i], Pack().substr(static_cast<size_t>(ranges[i].first),
                                             sink.bytes[i].size()))
          << "range " << i;
    }
    return result;
  }

  HttpClient client_{HostPort{"127.0.0.1", VARNELO_TEST_RANGE_PACK_PORT}};
};

// Several ranges come as one multipart answer, each range's bytes whole; the
// connection carries the next request.
TEST_F(RangesFromNginx, SeveralRangesComeAsOneMultipartAnswer) {
  const uint64_t size = Pack().size();
  const std::vector<ByteRange> ranges = {
      {0, 1}, {1000, 10}, {65530, 20}, {100000, 2500000}, {size - 100, 100}};
  const size_t logged = NginxPackRequests().size();
  KeepingSink sink(ranges.size());
  ProgressRecord progress;
  const RangeFetchResult result = Fetch(ranges, sink, {}, &progress);
  ASSERT_TRUE(result.fetch.ok()) << Failure(result);
  EXPECT_EQ(result.answer, RangeAnswer::kMultipart);
  EXPECT_EQ(result.received, Sizes(ranges));
  EXPECT_EQ(progress.last_bytes, 2500131u);
  EXPECT_EQ(progress.last_total, std::optional<uint64_t>(2500131));
  EXPECT_TRUE(client_.Connected());

  // The next request on the kept connection: one range, one part.
  const std::vector<ByteRange> one = {{12345, 678}};
  KeepingSink single(one.size());
  const RangeFetchResult second = Fetch(one, single);
  ASSERT_TRUE(second.fetch.ok());
  EXPECT_EQ(second.answer, RangeAnswer::kSinglePart);
  EXPECT_EQ(second.received, Sizes(one));
  EXPECT_TRUE(client_.Connected());

  const std::vector<std::string> requests = NginxPackRequests();
  ASSERT_EQ(requests.size(), logged + 2);
  EXPECT_EQ(requests[logged].substr(0, 4), "206 ");
  EXPECT_EQ(requests[logged + 1], "206 678");
}

// Neighbours that touch, as a caller leaves them after merging, each get
// their own bytes, across the client's reads and nginx's parts.
TEST_F(RangesFromNginx, NeighboursEachGetTheirOwnBytes) {
  const std::vector<ByteRange> ranges = {
      {0, 10}, {10, 10}, {20, 1}, {21, 65536}, {65557, 70000}, {135557, 3}};
  KeepingSink sink(ranges.size());
  const RangeFetchResult result = Fetch(ranges, sink);
  ASSERT_TRUE(result.fetch.ok());
  EXPECT_EQ(result.answer, RangeAnswer::kMultipart);
  EXPECT_EQ(result.received, Sizes(ranges));
  EXPECT_TRUE(client_.Connected());
}

// nginx drops the ranges that start past the end and shortens the one that
// runs over it; received says what came. When nothing is left it refuses.
TEST_F(RangesFromNginx, RangesPastTheEnd) {
  const uint64_t size = Pack().size();
  const struct {
    const char* what;
    std::vector<ByteRange> ranges;
    RangeAnswer answer;
    std::vector<uint64_t> received;
  } cases[] = {
      {"one range over the end", {{size - 10, 100}}, RangeAnswer::kSinglePart, {10}},
      {"one of two past the end", {{5, 10}, {size + 5, 10}}, RangeAnswer::kSinglePart, {10, 0}},
      {"two of three left", {{5, 10}, {size - 3, 10}, {size + 8, 10}}, RangeAnswer::kMultipart,
       {10, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeepingSink sink(c.ranges.size());
    const RangeFetchResult result = Fetch(c.ranges, sink);
    ASSERT_TRUE(result.fetch.ok()) << Failure(result);
    EXPECT_EQ(result.answer, c.answer);
    EXPECT_EQ(result.received, c.received);
  }
  KeepingSink sink(1);
  const RangeFetchResult refused = Fetch({{size, 10}}, sink);
  EXPECT_EQ(refused.fetch.error, FetchError::kTransfer);
  EXPECT_EQ(refused.fetch.transfer.status, 416);
  EXPECT_EQ(refused.answer, RangeAnswer::kNone);
  EXPECT_EQ(refused.received, std::vector<uint64_t>{0});

  KeepingSink missing_sink(1);
  const RangeFetchResult missing =
      FetchRanges(client_, "no-such-pack.bin", std::vector<ByteRange>{{0, 1}}, missing_sink, {});
  EXPECT_EQ(missing.fetch.transfer.status, 404);
}

// A sink that says stop, in the middle of a range, ends the transfer and
// drops the connection; what it had taken is what received says.
TEST_F(RangesFromNginx, TheSinkStops) {
  const std::vector<ByteRange> ranges = {{0, 100}, {3000000, 2000000}, {5500000, 10}};
  KeepingSink sink(ranges.size());
  sink.stop_in_range = 1;
  const RangeFetchResult result = Fetch(ranges, sink);
  EXPECT_EQ(result.fetch.error, FetchError::kCancelled);
  EXPECT_EQ(result.received[0], 100u);
  EXPECT_GT(result.received[1], 0u);
  EXPECT_LT(result.received[1], 2000000u);
  EXPECT_EQ(result.received[2], 0u);
  EXPECT_FALSE(client_.Connected());
}

// Lists that cannot be sent are refused before anything goes out.
TEST_F(RangesFromNginx, ListsThatCannotBeSent) {
  const size_t logged = NginxPackRequests().size();
  const std::vector<std::vector<ByteRange>> lists = {
      {}, {{10, 0}}, {{10, 5}, {0, 5}}, {{0, 10}, {9, 5}}, {{kMaxRangeOffset, 2}}};
  for (const std::vector<ByteRange>& ranges : lists) {
    KeepingSink sink(ranges.size());
    const RangeFetchResult result = FetchRanges(client_, "pack.bin", ranges, sink, {});
    EXPECT_EQ(result.fetch.error, FetchError::kTransfer);
    EXPECT_EQ(result.fetch.transfer.error, TransferError::kInvalidRequest);
    EXPECT_EQ(result.received, std::vector<uint64_t>(ranges.size(), 0));
  }
  EXPECT_EQ(NginxPackRequests().size(), logged);
}

class RangesFromTestServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server_.port(), 0) << "the http_test_server fixture is not running"; }

  // Fetches `ranges` of a made-up body and checks that every byte that came
  // is its own.
  RangeFetchResult Fetch(const std::string& name, const std::vector<ByteRange>& ranges,
                         KeepingSink& sink, const FetchLimits& limits = {}) {
    RangeFetchResult result = FetchRanges(client_, name, ranges, sink, limits);
    EXPECT_EQ(result.received, Sizes(sink.bytes));
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(sink.bytes[i], MadeUpBytes(ranges[i].first, sink.bytes[i].size())) << "range " << i;
    }
    return result;
  }

  // The server's log line of the request for `name`, once its answer ended.
  test::FaultServerRequest Logged(const std::string& name) {
    const std::string target = "/upload/ZOLMAR/" + name;
    for (int i = 0; i < 100; ++i) {
      for (const test::FaultServerRequest& r : server_.Requests()) {
        if (r.target == target) return r;
      }
    }
    ADD_FAILURE() << "no log line for " << target;
    return {};
  }

  test::FaultServer server_{VARNELO_TEST_WINE_BINARY_DIR L"\\http-test-server\\"};
  HttpClient client_{HostPort{"127.0.0.1", server_.port()}};
};

// A server that ignores ranges sends the whole resource with 200: each
// range's bytes are taken as they pass, and the transfer stops after the
// last requested byte. Of a body of 512 MiB the server could hand out only
// what the link buffered after that byte.
TEST_F(RangesFromTestServer, AWholeResourceIsNotReadPastTheLastRange) {
  const std::string name = "flaky/ok/ignored-list?size=536870912";
  const std::vector<ByteRange> ranges = {{10, 100}, {70000, 5000}, {1000000, 20000}};
  KeepingSink sink(ranges.size());
  const RangeFetchResult result = Fetch(name, ranges, sink);
  ASSERT_TRUE(result.fetch.ok()) << Failure(result);
  EXPECT_EQ(result.answer, RangeAnswer::kWholeResource);
  EXPECT_EQ(result.received, Sizes(ranges));
  EXPECT_FALSE(client_.Connected());
  const test::FaultServerRequest logged = Logged(name);
  EXPECT_EQ(logged.range, "bytes=10-109,70000-74999,1000000-1019999");
  EXPECT_EQ(logged.status, "200");
  EXPECT_GE(logged.body_bytes, 1020000u);
  EXPECT_LT(logged.body_bytes, 64u << 20);
}

// The same for a single range that the server answers with 200.
TEST_F(RangesFromTestServer, ASingleRangeAnsweredWithTheWholeResource) {
  const std::string name = "flaky/ignore-ranges/single";
  const std::vector<ByteRange> ranges = {{299990, 10}};
  KeepingSink sink(ranges.size());
  const RangeFetchResult result = Fetch(name, ranges, sink);
  ASSERT_TRUE(result.fetch.ok());
  EXPECT_EQ(result.answer, RangeAnswer::kWholeResource);
  EXPECT_EQ(result.received, Sizes(ranges));
  const test::FaultServerRequest logged = Logged(name);
  EXPECT_EQ(logged.range, "bytes=299990-299999");
  EXPECT_EQ(logged.status, "200");
  EXPECT_EQ(logged.step, "ignore-ranges");
}

// A transfer cut short: received says what came of each range, and asking
// again for the rest completes them.
TEST_F(RangesFromTestServer, ACutTransferSaysWhatCame) {
  const struct {
    const char* name;
    std::vector<ByteRange> ranges;
    RangeAnswer answer;
    std::vector<uint64_t> received;
  } cases[] = {
      {"flaky/cut:100000,ok/cut-list", {{10, 100}, {90000, 20000}, {200000, 10}},
       RangeAnswer::kWholeResource, {100, 10000, 0}},
      {"flaky/cut:5000,ok/cut-single", {{1000, 20000}}, RangeAnswer::kSinglePart, {5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeepingSink sink(c.ranges.size());
    const RangeFetchResult cut = Fetch(c.name, c.ranges, sink);
    EXPECT_EQ(cut.fetch.error, FetchError::kTransfer);
    EXPECT_EQ(cut.fetch.transfer.error, TransferError::kConnectionClosed);
    EXPECT_EQ(cut.answer, c.answer);
    EXPECT_EQ(cut.received, c.received);

    // The rest of each range that is still short, asked for again.
    std::vector<ByteRange> rest;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      if (cut.received[i] < c.ranges[i].size) {
        rest.push_back({c.ranges[i].first + cut.received[i], c.ranges[i].size - cut.received[i]});
      }
    }
    KeepingSink again(rest.size());
    const RangeFetchResult completed = Fetch(c.name, rest, again);
    ASSERT_TRUE(completed.fetch.ok());
    EXPECT_EQ(completed.received, Sizes(rest));
  }
}

TEST_F(RangesFromTestServer, Bounds) {
  constexpr uint64_t kNoBound = UINT64_MAX;
  const std::vector<ByteRange> two = {{10, 10}, {200000, 10}};
  const struct {
    const char* what;
    const char* name;
    std::vector<ByteRange> ranges;
    uint64_t max_bytes;
    bool stopped;
    bool slow_floor;
    FetchError error;
    std::vector<uint64_t> received;
  } cases[] = {
      {"a whole resource read up to max_bytes", "flaky/ok/bounded", two, 200010, false, false,
       FetchError::kNone, {10, 10}},
      {"one byte short of the last range", "flaky/ok/bounded", two, 200009, false, false,
       FetchError::kTooLarge, {10, 9}},
      {"a part announced beyond max_bytes", "flaky/ok/bounded", {{0, 200000}}, 1000, false,
       false, FetchError::kTooLarge, {0}},
      {"stopped", "flaky/ok/bounded", two, kNoBound, true, false, FetchError::kCancelled, {0, 0}},
      // One byte every 0.2 s against a floor of 100 bytes/s over a second.
      {"too slow", "trickle", {{0, 1000}}, kNoBound, false, true, FetchError::kTooSlow, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    FetchLimits limits;
    limits.max_bytes = c.max_bytes;
    limits.stop = stop.get_token();
    if (c.slow_floor) {
      limits.slow_window_ms = 1000;
      limits.slow_floor_bytes_per_second = 100;
    }
    KeepingSink sink(c.ranges.size());
    const RangeFetchResult result = FetchRanges(client_, c.name, c.ranges, sink, limits);
    EXPECT_EQ(result.fetch.error, c.error);
    // What a trickle brought before the floor ended it depends on the time.
    if (!c.slow_floor) {
      EXPECT_EQ(result.received, c.received);
    }
    if (!result.fetch.ok()) {
      EXPECT_FALSE(client_.Connected());
    }
  }
}

}  // namespace
}  // namespace varnelo
