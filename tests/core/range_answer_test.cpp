// The answer to a request for ranges, from raw responses read by the HTTP
// response reader in pieces of several sizes, as the client hands them out:
// which kind of answer it is, which bytes each range gets, what breaks the
// rules of ranges, and the fetch's bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ranges/range_answer.h"
#include "tests/http_feed.h"

namespace varnelo {
namespace {

// The resource the answers come from, 40 bytes.
const std::string kResource = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
// "234", "ABCD" and "UVWXY".
const std::vector<ByteRange> kRanges = {{2, 3}, {10, 4}, {30, 5}};

// Keeps each range's bytes, checking that each call continues its range.
class KeepingSink final : public RangeSink {
 public:
  explicit KeepingSink(size_t ranges) : bytes(ranges) {}
  bool OnRangeBytes(size_t index, uint64_t offset, std::string_view data) override {
    EXPECT_EQ(offset, bytes.at(index).size());
    ++calls;
    if (calls == stop_at_call) return false;
    bytes[index].append(data);
    return true;
  }
  std::vector<std::string> bytes;
  size_t calls = 0;
  size_t stop_at_call = 0;
};

struct Progress final : FetchEvents {
  void OnFetchProgress(uint64_t bytes, std::optional<uint64_t> total) override {
    last = bytes;
    last_total = total;
    ++reports;
  }
  void OnRetryWaiting(unsigned, uint32_t) override {}
  uint64_t last = 0;
  std::optional<uint64_t> last_total;
  int reports = 0;
};

struct Outcome {
  RangeAnswer answer = RangeAnswer::kNone;
  FetchError error = FetchError::kNone;
  bool finished_early = false;
  std::vector<std::string> bytes;  // per range
  uint64_t body_given = 0;         // body bytes handed to the reader until it said stop
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{" << to_string(o.answer) << " " << to_string(o.error)
     << (o.finished_early ? " finished-early" : "") << " given=" << o.body_given;
  for (const std::string& b : o.bytes) os << " \"" << b << "\"";
  return os << "}";
}

// Reads `response` as the client does: the head to OnHead for 200-299, the
// body piece by piece until the reader says stop, OnEnd once the message
// is whole.
// Limits made one field at a time: GCC's -O3 takes a stop_token inside a
// designated initializer of an array's element for one used uninitialized.
FetchLimits MaxBytes(uint64_t max_bytes) {
  FetchLimits limits;
  limits.max_bytes = max_bytes;
  return limits;
}

FetchLimits StopsWith(std::stop_token stop) {
  FetchLimits limits;
  limits.stop = std::move(stop);
  return limits;
}

Outcome Read(std::string_view response, size_t piece, const FetchLimits& limits = {},
             KeepingSink* sink = nullptr, Progress* progress = nullptr,
             const std::vector<ByteRange>& ranges = kRanges) {
  KeepingSink own(ranges.size());
  if (!sink) sink = &own;
  RangeAnswerReader reader(ranges, *sink, limits, progress);
  HttpResponseParser parser;
  bool success = false;
  bool stopped = false;
  Outcome out;
  const test::FeedResult fed = test::FeedInReads(
      parser, response, piece,
      [&](std::string_view body) {
        if (!success || stopped) return;
        out.body_given += body.size();
        if (!reader.OnBody(body)) stopped = true;
      },
      [&](const HttpResponseHead& head) {
        success = head.status >= 200 && head.status <= 299;
        if (!success) return;
        std::optional<uint64_t> length;
        if (parser.framing() == HttpBodyFraming::kLength) length = parser.content_length();
        if (!reader.OnHead(head, length)) stopped = true;
      });
  EXPECT_EQ(fed.fault, "");
  EXPECT_EQ(parser.error(), TransferError::kNone);
  if (success && !stopped && (parser.MessageComplete() || parser.FeedEnd())) reader.OnEnd();
  out.answer = reader.answer();
  out.error = reader.stopped_for();
  out.finished_early = reader.finished_early();
  out.bytes = sink->bytes;
  EXPECT_EQ(reader.received().size(), ranges.size());
  for (size_t i = 0; i < ranges.size() && i < reader.received().size(); ++i) {
    EXPECT_EQ(reader.received()[i], sink->bytes[i].size());
  }
  return out;
}

std::string Multipart(std::string_view parts_and_close) {
  const std::string body(parts_and_close);
  return "HTTP/1.1 206 Partial Content\r\n"
         "Content-Type: multipart/byteranges; boundary=00000000000000000007\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Part(std::string_view content_range, std::string_view bytes) {
  return "\r\n--00000000000000000007\r\nContent-Type: application/octet-stream\r\n"
         "Content-Range: bytes " + std::string(content_range) + "\r\n\r\n" + std::string(bytes);
}

const std::string kClose = "\r\n--00000000000000000007--\r\n";

TEST(RangeAnswer, KindsOfAnswers) {
  struct Case {
    const char* what;
    std::string response;
    RangeAnswer answer;
    FetchError error;
    std::vector<std::string> bytes;
  };
  const Case cases[] = {
      {"one part per range, as nginx sends them",
       Multipart(Part("2-4/40", "234") + Part("10-13/40", "ABCD") + Part("30-34/40", "UVWXY") +
                 kClose),
       RangeAnswer::kMultipart, FetchError::kNone, {"234", "ABCD", "UVWXY"}},
      {"parts coalesced, in another order",
       Multipart(Part("30-34/40", "UVWXY") + Part("2-13/40", "23456789ABCD") + kClose),
       RangeAnswer::kMultipart, FetchError::kNone, {"234", "ABCD", "UVWXY"}},
      {"a part left out", Multipart(Part("10-13/40", "ABCD") + kClose), RangeAnswer::kMultipart,
       FetchError::kNone, {"", "ABCD", ""}},
      {"the ranges merged into one part",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-34/40\r\nContent-Length: 33\r\n\r\n" +
           kResource.substr(2, 33),
       RangeAnswer::kSinglePart, FetchError::kNone, {"234", "ABCD", "UVWXY"}},
      {"a single part of the first ranges, chunked",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-13/40\r\n"
       "Transfer-Encoding: chunked\r\n\r\n5\r\n23456\r\n7\r\n789ABCD\r\n0\r\n\r\n",
       RangeAnswer::kSinglePart, FetchError::kNone, {"234", "ABCD", ""}},
      {"the whole resource", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + kResource,
       RangeAnswer::kWholeResource, FetchError::kNone, {"234", "ABCD", "UVWXY"}},
      {"the whole resource, shorter than the last range",
       "HTTP/1.1 200 OK\r\nContent-Length: 32\r\n\r\n" + kResource.substr(0, 32),
       RangeAnswer::kWholeResource, FetchError::kNone, {"234", "ABCD", "UV"}},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", RangeAnswer::kWholeResource,
       FetchError::kNone, {"", "", ""}},
      {"not a success", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n",
       RangeAnswer::kNone, FetchError::kNone, {"", "", ""}},
      // Answers that break the rules of ranges.
      {"a 206 of neither form", "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\n234",
       RangeAnswer::kSinglePart, FetchError::kBadRange, {"", "", ""}},
      {"a Content-Range of no total",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/*\r\nContent-Length: 3\r\n\r\n234",
       RangeAnswer::kSinglePart, FetchError::kBadRange, {"", "", ""}},
      {"two Content-Range",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/40\r\n"
       "Content-Range: bytes 2-4/40\r\nContent-Length: 3\r\n\r\n234",
       RangeAnswer::kSinglePart, FetchError::kBadRange, {"", "", ""}},
      {"a length that is not the Content-Range's",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/40\r\nContent-Length: 4\r\n\r\n2345",
       RangeAnswer::kSinglePart, FetchError::kBadRange, {"", "", ""}},
      {"a chunked part longer than its Content-Range",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/40\r\n"
       "Transfer-Encoding: chunked\r\n\r\n4\r\n2345\r\n0\r\n\r\n",
       RangeAnswer::kSinglePart, FetchError::kBadRange, {"234", "", ""}},
      {"a chunked part shorter than its Content-Range",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-13/40\r\n"
       "Transfer-Encoding: chunked\r\n\r\n3\r\nABC\r\n0\r\n\r\n",
       RangeAnswer::kSinglePart, FetchError::kBadRange, {"", "ABC", ""}},
      {"parts of different totals",
       Multipart(Part("2-4/40", "234") + Part("10-13/41", "ABCD") + kClose),
       RangeAnswer::kMultipart, FetchError::kBadRange, {"234", "", ""}},
      {"a part shorter than its Content-Range",
       Multipart(Part("2-4/40", "234") + Part("10-13/40", "ABC") + kClose),
       RangeAnswer::kMultipart, FetchError::kBadRange, {"234", "ABC", ""}},
      {"no closing boundary in a whole message",
       Multipart(Part("2-4/40", "234") + Part("10-13/40", "ABCD")), RangeAnswer::kMultipart,
       FetchError::kBadRange, {"234", "ABCD", ""}},
      {"a multipart type without a boundary",
       "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges\r\n"
       "Content-Length: 0\r\n\r\n",
       RangeAnswer::kMultipart, FetchError::kBadRange, {"", "", ""}},
      {"two types, one of them multipart",
       "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=a\r\n"
       "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n",
       RangeAnswer::kMultipart, FetchError::kBadRange, {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome whole = Read(c.response, 0);
    EXPECT_EQ(whole.answer, c.answer);
    EXPECT_EQ(whole.error, c.error);
    EXPECT_EQ(whole.bytes, c.bytes);
    // Only a whole resource that brought every range stops early.
    const std::vector<std::string> all = {"234", "ABCD", "UVWXY"};
    EXPECT_EQ(whole.finished_early, c.answer == RangeAnswer::kWholeResource && c.bytes == all);
    for (size_t piece : {1, 2, 5, 11}) {
      Outcome cut = Read(c.response, piece);
      cut.body_given = whole.body_given;  // where a stop falls depends on the cutting
      EXPECT_EQ(cut, whole) << "pieces of " << piece;
    }
  }
}

// Once a whole resource has brought every range, the reader stops: nothing
// after the piece that held the last requested byte is read.
TEST(RangeAnswer, AWholeResourceIsNotReadPastTheLastRange) {
  const std::string rest(100000, 'z');
  for (const std::string& response :
       {"HTTP/1.1 200 OK\r\nContent-Length: 100040\r\n\r\n" + kResource + rest,
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kResource + rest,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1d\r\n" + kResource.substr(0, 29) +
            "\r\n" + "186bb\r\n" + kResource.substr(29) + rest + "\r\n0\r\n\r\n"}) {
    for (size_t piece : {0, 1, 7, 35, 36}) {
      SCOPED_TRACE(response.substr(0, 40) + " pieces of " + std::to_string(piece));
      const Outcome out = Read(response, piece);
      EXPECT_EQ(out.answer, RangeAnswer::kWholeResource);
      EXPECT_EQ(out.error, FetchError::kNone);
      EXPECT_TRUE(out.finished_early);
      EXPECT_EQ(out.bytes, (std::vector<std::string>{"234", "ABCD", "UVWXY"}));
      // Bytes 0-34 were needed; the last piece given held byte 34.
      EXPECT_GE(out.body_given, 35u);
      EXPECT_LT(out.body_given, piece == 0 ? response.size() : 35 + piece);
    }
  }
}

// The same body, chunked: no length is announced.
std::string ChunkedMultipart(std::string_view body) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "HTTP/1.1 206 Partial Content\r\n"
         "Content-Type: multipart/byteranges; boundary=00000000000000000007\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + std::string(body) +
         "\r\n0\r\n\r\n";
}

TEST(RangeAnswer, Bounds) {
  std::stop_source stopped;
  stopped.request_stop();
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + kResource;
  const std::string parts_body =
      Part("2-4/40", "234") + Part("10-13/40", "ABCD") + Part("30-34/40", "UVWXY") + kClose;
  const std::string parts = Multipart(parts_body);
  struct Case {
    const char* what;
    std::string response;
    FetchLimits limits;
    FetchError error;
    std::vector<std::string> bytes;
  };
  const Case cases[] = {
      {"a whole resource within max_bytes up to the last range", whole, MaxBytes(35),
       FetchError::kNone, {"234", "ABCD", "UVWXY"}},
      {"one byte less", whole, MaxBytes(34), FetchError::kTooLarge, {"234", "ABCD", "UVWX"}},
      {"a multipart answer announced beyond max_bytes", parts, MaxBytes(100),
       FetchError::kTooLarge, {"", "", ""}},
      {"a multipart answer growing beyond max_bytes", ChunkedMultipart(parts_body),
       MaxBytes(120), FetchError::kTooLarge, {"234", "", ""}},
      {"a chunked multipart answer within max_bytes", ChunkedMultipart(parts_body),
       MaxBytes(parts_body.size()), FetchError::kNone, {"234", "ABCD", "UVWXY"}},
      {"stopped", whole, StopsWith(stopped.get_token()), FetchError::kCancelled, {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece : {0, 1, 9}) {
      const Outcome out = Read(c.response, piece, c.limits);
      EXPECT_EQ(out.error, c.error) << "pieces of " << piece;
      EXPECT_EQ(out.bytes, c.bytes) << "pieces of " << piece;
    }
  }
}

// A 206 brings what was asked and little more: a part elsewhere in the
// resource, a part reaching past what was asked, the same part over and
// over, or a body that goes on after its closing boundary is a bad answer
// (its entries then come another way), however fast it comes.
TEST(RangeAnswer, APartialAnswerBringsOnlyWhatWasAsked) {
  // Two ranges too far apart to come back as one part.
  const std::vector<ByteRange> far = {{2, 3}, {200000, 5}};
  const auto single = [](std::string_view range, std::string_view bytes) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::string(range) +
           "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" +
           std::string(bytes);
  };
  std::string again_and_again;
  while (again_and_again.size() < 200000) again_and_again += Part("2-4/300000", "234");
  struct Case {
    const char* what;
    std::string response;
    FetchError error;
    std::vector<std::string> bytes;
  };
  const Case cases[] = {
      {"each range as asked",
       Multipart(Part("2-4/300000", "234") + Part("200000-200004/300000", "vwxyz") + kClose),
       FetchError::kNone, {"234", "vwxyz"}},
      {"a single part that is not one of the ranges", single("100000-100004/300000", "abcde"),
       FetchError::kBadRange, {"", ""}},
      {"a single part reaching past its range", single("2-70000/300000", std::string(69999, 'x')),
       FetchError::kBadRange, {"", ""}},
      {"a part of a multipart body that was not asked",
       Multipart(Part("2-4/300000", "234") + Part("100000-100004/300000", "abcde") + kClose),
       FetchError::kBadRange, {"234", ""}},
      {"the same part again and again, with no length announced",
       ChunkedMultipart(again_and_again + kClose), FetchError::kBadRange, {"234", ""}},
      {"an endless epilogue",
       ChunkedMultipart(Part("2-4/300000", "234") + Part("200000-200004/300000", "vwxyz") +
                        kClose + std::string(200000, 'e')),
       FetchError::kBadRange, {"234", "vwxyz"}},
      {"a short epilogue",
       Multipart(Part("2-4/300000", "234") + Part("200000-200004/300000", "vwxyz") + kClose +
                 "bye\r\n"),
       FetchError::kNone, {"234", "vwxyz"}},
      {"a multipart body announced far beyond what was asked",
       "HTTP/1.1 206 Partial Content\r\n"
       "Content-Type: multipart/byteranges; boundary=00000000000000000007\r\n"
       "Content-Length: 4294967296\r\n\r\n",
       FetchError::kBadRange, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece : {0, 7, 4096}) {
      KeepingSink sink(far.size());
      const Outcome out = Read(c.response, piece, {}, &sink, nullptr, far);
      EXPECT_EQ(out.error, c.error) << "pieces of " << piece;
      EXPECT_EQ(out.bytes, c.bytes) << "pieces of " << piece;
      // Stopped within the bound, not at the end of what the server sends
      // (all at once, everything is given in one piece).
      if (piece != 0) {
        // The bound: the 8 asked bytes, and the overhead for two ranges and
        // the body.
        EXPECT_LE(out.body_given, 8 + 3 * kMaxRangeAnswerOverhead + piece) << "pieces of " << piece;
      }
    }
  }
}

// A sink's false stops the reading (kCancelled); progress tells the bytes
// delivered against the ranges' sizes.
TEST(RangeAnswer, TheSinkAndTheProgress) {
  const std::string parts =
      Multipart(Part("2-4/40", "234") + Part("10-13/40", "ABCD") + Part("30-34/40", "UVWXY") +
                kClose);
  KeepingSink stopping(kRanges.size());
  stopping.stop_at_call = 2;
  const Outcome stopped = Read(parts, 0, {}, &stopping);
  EXPECT_EQ(stopped.error, FetchError::kCancelled);
  EXPECT_EQ(stopped.bytes, (std::vector<std::string>{"234", "", ""}));

  for (size_t piece : {0, 3}) {
    Progress progress;
    const Outcome out = Read(parts, piece, {}, nullptr, &progress);
    EXPECT_EQ(out.error, FetchError::kNone);
    EXPECT_EQ(progress.last, 12u);
    EXPECT_EQ(progress.last_total, std::optional<uint64_t>(12));
    EXPECT_GE(progress.reports, 2);  // the head, then as bytes were delivered
  }
}

}  // namespace
}  // namespace varnelo
