// What the client reads of a response for itself, fed as a connection brings
// it with the time each read came: a refused answer's body and a head are
// bounded in bytes and held to the pace floor, a success's body goes to its
// sink whatever its size, and the connection is kept only after an answer
// read whole.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/response_receiver.h"

namespace varnelo {
namespace {

using Clock = ResponseReceiver::Clock;
using Step = ResponseReceiver::Step;
using std::chrono::milliseconds;

// A floor of 1 KiB/s judged over 10 s windows.
constexpr PaceFloor kFloor{10000, 1024};

// One read of a feeding: its bytes, and how long after the request it came.
struct Read {
  std::string bytes;
  // Counted from the start of the request, not from the previous read.
  int at_ms = 0;
};

// What one feeding led to. The defaults describe a receiver still waiting for more, so a case that
// never reaches an end compares unequal to every expected row instead of passing by chance.
struct Outcome {
  Step step = Step::kMore;
  TransferError error = TransferError::kNone;
  // Copied from failure(), so it stays 0 after a success: the 200 rows expect 0 here.
  int status = 0;
  bool keep = false;
  uint64_t body = 0;        // bytes the success's sink took
  // The read that decides the answer is included, so the number pins down exactly where the
  // receiver stopped.
  size_t reads_taken = 0;   // reads fed before the receiver had its answer
  bool operator==(const Outcome&) const = default;
};

// Lets a failed EXPECT_EQ print both outcomes in words instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{step " << static_cast<int>(o.step) << " " << to_string(o.error) << " status "
            << o.status << (o.keep ? " keep" : "") << " body " << o.body << " reads "
            << o.reads_taken << "}";
}

// Feeds `reads`, then the server's close when `closes`.
Outcome Receive(const std::vector<Read>& reads, bool closes = false) {
  Outcome out;
  // The clock's epoch serves as the start. The receiver is handed every time as an argument, so a
  // case can span many seconds without the test waiting.
  const Clock::time_point start{};
  // The head sink accepts everything and the body sink only counts, so whatever ends the exchange
  // here comes from the receiver's own limits or from the bytes fed.
  ResponseReceiver receiver([](const HttpResponseHead&, std::optional<uint64_t>) { return true; },
                            [&](std::string_view data) {
                              out.body += data.size();
                              return true;
                            },
                            kFloor, start);
  for (const Read& read : reads) {
    ++out.reads_taken;
    out.step = receiver.Feed(read.bytes, start + milliseconds(read.at_ms));
    // Later reads are not fed once there is an answer, which is why the endless cases can list 100
    // or 200 reads and end after a few.
    if (out.step != Step::kMore) break;
  }
  // The close matters only to a receiver still waiting; after an answer it is not fed.
  if (out.step == Step::kMore && closes) out.step = receiver.FeedEnd();
  if (out.step != Step::kMore) {
    out.error = receiver.failure().error;
    out.status = receiver.failure().status;
    out.keep = receiver.KeepConnection();
  }
  return out;
}

// `count` reads of `bytes`, one every `every_ms`, the first at `first_ms`.
std::vector<Read> Drip(const std::string& bytes, int count, int every_ms, int first_ms = 0) {
  std::vector<Read> reads;
  // With every_ms 8000 and first_ms 8000 the reads come at 8, 16, 24 s and so on.
  for (int i = 0; i < count; ++i) reads.push_back({bytes, first_ms + i * every_ms});
  return reads;
}

// Appends without shifting times: the reads in `more` keep their own at_ms, so the caller starts
// them late enough through Drip's first_ms.
std::vector<Read> Then(std::vector<Read> reads, const std::vector<Read>& more) {
  reads.insert(reads.end(), more.begin(), more.end());
  return reads;
}

TEST(ResponseReceiver, WhatTheClientReadsForItselfIsBounded) {
  const std::string refused_head =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 1000000\r\nRetry-After: 3\r\n\r\n";
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<Read> reads;
    bool closes;
    Outcome expected;
  };
  // The floor asks for 10240 bytes in a 10 s window. In the dripping cases the read at 8 s falls
  // inside the first window and the one at 16 s after it, so the third read ends both. With 16 KiB
  // reads, four body reads (65536 bytes) are still taken and the fifth ends the answer, six with
  // the head. The endless head is still accepted at 17 + 101 * 1012 = 102229 bytes and fails at
  // 103241.
  const Case cases[] = {
      {"a small error page, kept alive",
       {{"HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!", 0}},
       false,
       {Step::kAnswered, TransferError::kStatus, 404, true, 0, 1}},
      {"an error body that drips a byte every 8 s: refused once a window is below the floor",
       Then({{refused_head, 0}}, Drip("x", 100, 8000, 8000)),
       false,
       {Step::kAnswered, TransferError::kStatus, 503, false, 0, 3}},
      {"an endless error body that comes fast: refused past its bound",
       Then({{refused_head, 0}}, Drip(std::string(16 * 1024, 'x'), 100, 1)),
       false,
       {Step::kAnswered, TransferError::kStatus, 503, false, 0, 6}},
      {"an error body cut by the server's close",
       {{refused_head + "partial", 0}},
       true,
       {Step::kAnswered, TransferError::kStatus, 503, false, 0, 1}},
      {"a head that drips a byte every 8 s",
       Drip("H", 100, 8000),
       false,
       {Step::kFailed, TransferError::kTooSlow, 0, false, 0, 3}},
      {"an endless head that comes fast",
       Then({{"HTTP/1.1 200 OK\r\n", 0}}, Drip("X-Filler: " + std::string(1000, 'f') + "\r\n", 200, 1)),
       false,
       {Step::kFailed, TransferError::kHeadTooLarge, 0, false, 0, 103}},
      {"a head that comes whole after a long wait is not judged by its size",
       {{ok_head, 30000}, {std::string(200000, 'b'), 30001}},
       false,
       {Step::kAnswered, TransferError::kNone, 0, true, 200000, 2}},
      {"a success's body is its sink's: past the refused bound, slowly",
       Then({{ok_head, 0}}, Drip(std::string(20000, 'b'), 10, 9000)),
       false,
       {Step::kAnswered, TransferError::kNone, 0, true, 200000, 11}},
      {"bytes after the answer: the connection is not kept",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokextra", 0}},
       false,
       {Step::kAnswered, TransferError::kNone, 0, false, 2, 1}},
      {"the server's close before the head",
       {{"HTTP/1.1 200", 0}},
       true,
       {Step::kFailed, TransferError::kConnectionClosed, 0, false, 0, 1}},
  };
  // A refused answer stays kAnswered with its 503 even when its body is slow, too long or cut;
  // only the connection is lost. A head that never completes is kFailed with status 0, as no
  // status can be reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Receive(c.reads, c.closes), c.expected);
  }
}

// With Content-Length 0 the refusal is whole as soon as its head is, so the connection can be
// kept. The status line comes back without its line ending.
TEST(ResponseReceiver, ARefusalCarriesItsStatusLineAndRetryAfter) {
  const Clock::time_point start{};
  ResponseReceiver receiver([](const HttpResponseHead&, std::optional<uint64_t>) { return true; },
                            [](std::string_view) { return true; }, kFloor, start);
  ASSERT_EQ(receiver.Feed("HTTP/1.1 503 Busy\r\nRetry-After: 7\r\nContent-Length: 0\r\n\r\n", start),
            Step::kAnswered);
  EXPECT_EQ(receiver.failure().status_line, u"HTTP/1.1 503 Busy");
  EXPECT_EQ(receiver.failure().retry_after_seconds, 7);
  EXPECT_TRUE(receiver.KeepConnection());
}

// Either sink can end the exchange by returning false. The connection is then given up, although
// here the whole answer had already been fed.
TEST(ResponseReceiver, TheCallersSinksStopTheExchange) {
  const Clock::time_point start{};
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
  // In the second round the head sink accepts, so the stop has to come from the body sink.
  for (const bool stop_at_head : {true, false}) {
    SCOPED_TRACE(stop_at_head ? "head" : "body");
    bool head_seen = false;
    ResponseReceiver receiver(
        [&](const HttpResponseHead& head, std::optional<uint64_t> length) {
          head_seen = true;
          EXPECT_EQ(head.status, 200);
          EXPECT_EQ(length, 4u);
          return !stop_at_head;
        },
        [](std::string_view) { return false; }, kFloor, start);
    EXPECT_EQ(receiver.Feed(ok, start), Step::kFailed);
    // The checks inside the head sink count only if it ran, and this proves that it did.
    EXPECT_TRUE(head_seen);
    EXPECT_EQ(receiver.failure().error, TransferError::kStoppedByReceiver);
    EXPECT_FALSE(receiver.KeepConnection());
  }
}

}  // namespace
}  // namespace varnelo
