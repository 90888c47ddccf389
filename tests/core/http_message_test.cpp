// The request bytes and the response reader, fed as a network would: whole,
// and cut into pieces at every size that could split a line or a chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "http/http_message.h"
#include "tests/http_feed.h"

namespace varnelo {
namespace {

using namespace std::string_literals;

// The whole request is compared, so the order and spelling of the header lines are fixed as well
// as their values. With an empty cookie there is no Cookie line at all.
TEST(HttpRequest, ExactBytes) {
  EXPECT_EQ(BuildGetRequest("repo.example.com", "/upload/ZOLMAR/7z.dll", ""),
            "GET /upload/ZOLMAR/7z.dll HTTP/1.1\r\n"
            "Host: repo.example.com\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "\r\n");
  // The host text goes into the Host line as given, port included, and the parentheses in the
  // target are sent without escaping. The cookie, quotes and blank included, follows the fixed
  // lines.
  EXPECT_EQ(BuildGetRequest("127.0.0.1:8080", "/upload/ZOLMAR/bG9n)(", "a=1; b=\"x y\""),
            "GET /upload/ZOLMAR/bG9n)( HTTP/1.1\r\n"
            "Host: 127.0.0.1:8080\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Cookie: a=1; b=\"x y\"\r\n"
            "\r\n");
}

// Through a proxy the request line names the whole URL; every other line
// is as without one, and Proxy-Authorization comes only with a value.
TEST(HttpRequest, AbsoluteFormThroughAProxy) {
  // An empty ProxyForm still changes the request line to the absolute form. Passing no form at
  // all, as in ExactBytes, keeps the path alone.
  const ProxyForm plain;
  EXPECT_EQ(BuildGetRequest("repo.example.com", "/upload/ZOLMAR/7z.dll", "", nullptr, &plain),
            "GET http://repo.example.com/upload/ZOLMAR/7z.dll HTTP/1.1\r\n"
            "Host: repo.example.com\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "\r\n");
  const ProxyForm signed_in{"Negotiate YIIGhgYGKwYBBQUCoIIGejCCBnY="};
  const RangeRequest rest{100, "\"e\""};
  // This fixes the order when everything is present: the fixed lines, Proxy-Authorization, Cookie,
  // Range, If-Range. The port appears both in the URL and in the Host line.
  EXPECT_EQ(BuildGetRequest("127.0.0.1:8080", "/a", "s=1", &rest, &signed_in),
            "GET http://127.0.0.1:8080/a HTTP/1.1\r\n"
            "Host: 127.0.0.1:8080\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Proxy-Authorization: Negotiate YIIGhgYGKwYBBQUCoIIGejCCBnY=\r\n"
            "Cookie: s=1\r\n"
            "Range: bytes=100-\r\n"
            "If-Range: \"e\"\r\n"
            "\r\n");
  // A line break in the credentials would end the header line and start another, so the builder
  // returns no request instead of a changed one. A byte above 0x7F is refused too.
  for (const char* refused : {"NTLM a\r\nX: y", "NTLM \x80"}) {
    const ProxyForm bad{refused};
    EXPECT_FALSE(BuildGetRequest("h", "/a", "", nullptr, &bad).has_value()) << refused;
  }
  // The target's own rules hold in the absolute form too.
  EXPECT_FALSE(BuildGetRequest("h", "http://h/a", "", nullptr, &plain).has_value());
}

// Only a resumed request carries Range (and If-Range with a validator), after
// the fixed lines and the cookie.
TEST(HttpRequest, ResumedRequestAddsTheRangeLast) {
  // The validator is sent exactly as held, quotes included. If-Range asks the server for the rest
  // only if the resource is unchanged, and otherwise for the whole of it.
  const RangeRequest etag{1234567, "\"f12-v0\""};
  EXPECT_EQ(BuildGetRequest("h:81", "/upload/ZOLMAR/a", "s=1", &etag),
            "GET /upload/ZOLMAR/a HTTP/1.1\r\n"
            "Host: h:81\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Cookie: s=1\r\n"
            "Range: bytes=1234567-\r\n"
            "If-Range: \"f12-v0\"\r\n"
            "\r\n");
  // A date serves as validator just like an entity tag, and its blanks and comma are allowed here.
  const RangeRequest date{5, "Fri, 01 Mar 2024 12:00:00 GMT"};
  EXPECT_EQ(BuildGetRequest("h", "/a", "", &date),
            "GET /a HTTP/1.1\r\nHost: h\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Range: bytes=5-\r\nIf-Range: Fri, 01 Mar 2024 12:00:00 GMT\r\n\r\n");
  const RangeRequest no_validator{7, ""};
  // The search text includes the blank line that ends the request, so it matches only if nothing,
  // If-Range included, follows the Range line.
  EXPECT_NE(BuildGetRequest("h", "/a", "", &no_validator)->find("Range: bytes=7-\r\n\r\n"),
            std::string::npos);
  // The validator comes from outside the builder and is held to the same rule as the other values:
  // a line break or a byte above 0x7F means no request.
  const RangeRequest injected{7, "\"x\"\r\nX: y"};
  EXPECT_FALSE(BuildGetRequest("h", "/a", "", &injected).has_value());
  const RangeRequest high{7, "\"\xE4\""};
  EXPECT_FALSE(BuildGetRequest("h", "/a", "", &high).has_value());
}

// A list of ranges goes on the one Range line, without If-Range: the
// resources asked for by ranges never change.
TEST(HttpRequest, AListOfRangesTakesThePlaceOfTheResumeRange) {
  // The offset and validator stay at their defaults; a non-empty byte_ranges is what selects the
  // list form.
  RangeRequest list;
  list.byte_ranges = "bytes=0-99,200-299";
  EXPECT_EQ(BuildGetRequest("h", "/upload/ZOLMAR/pack", "s=1", &list),
            "GET /upload/ZOLMAR/pack HTTP/1.1\r\nHost: h\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Cookie: s=1\r\n"
            "Range: bytes=0-99,200-299\r\n"
            "\r\n");
  // The list must be compact: even a blank after the comma is refused, along with line breaks and
  // bytes above 0x7F.
  for (const char* value : {"bytes=0-1\r\nX: y", "bytes=0-1, 5-6", "bytes=\xE4"}) {
    SCOPED_TRACE(value);
    list.byte_ranges = value;
    EXPECT_FALSE(BuildGetRequest("h", "/a", "", &list).has_value());
  }
}

TEST(HttpRequest, ContentRangeForms) {
  struct Case {
    const char* value;
    bool ok;
    uint64_t first, last, total;
  };
  // Both ends are inclusive, so the last byte must lie below the total: 299 fits a total of 300
  // but not one of 299. The unit is read in either case. An unknown total or range, written as *,
  // is refused, and so is a total that does not fit 64 bits.
  const Case cases[] = {
      {"bytes 100-299/300", true, 100, 299, 300},
      {"BYTES 0-0/1", true, 0, 0, 1},
      {"bytes 5-9/4000000000000", true, 5, 9, 4000000000000},
      {"bytes 100-299/*", false, 0, 0, 0},
      {"bytes */300", false, 0, 0, 0},
      {"bytes 100-299/299", false, 0, 0, 0},  // past the end
      {"bytes 300-299/400", false, 0, 0, 0},  // backwards
      {"bytes 100-299/300 ", false, 0, 0, 0},
      {"items 1-2/3", false, 0, 0, 0},
      {"bytes -1-2/3", false, 0, 0, 0},
      {"bytes 1-2/99999999999999999999", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<ContentRange> range = ParseContentRange(c.value);
    // An assertion, because the fields are read below; the refused forms have none and leave the
    // loop body on the next line.
    ASSERT_EQ(range.has_value(), c.ok);
    if (!range) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->total, c.total);
  }
}

TEST(HttpRequest, RefusesBytesThatWouldChangeTheRequest) {
  struct Case {
    std::string host, target, cookie;
  };
  // The target must start with a slash and hold no blanks, control characters or bytes above 0x7F,
  // and the host must not be empty. The row with the NUL needs the s suffix: as a plain literal it
  // would end at "/a" and be a valid target.
  const Case cases[] = {
      {"h", "", ""},
      {"h", "upload/x", ""},
      {"h", "/a b", ""},
      {"h", "/a\r\nX-Injected: 1", ""},
      {"h", "/a\tb", ""},
      {"h", "/\x80", ""},
      {"h", "/a\0b"s, ""},
      {"", "/a", ""},
      {"h x", "/a", ""},
      {"h\r\n", "/a", ""},
      {"h", "/a", "a=1\r\nX: y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " | " + c.target + " | " + c.cookie);
    EXPECT_FALSE(BuildGetRequest(c.host, c.target, c.cookie).has_value());
  }
}

// What a reader made of a byte stream, compared across ways of feeding it.
struct Outcome {
  bool head = false;
  std::string status_line;
  int status = 0;
  HttpBodyFraming framing = HttpBodyFraming::kNone;
  std::string body;
  bool complete = false;    // complete without the server's close
  bool at_close = false;    // complete only with the close
  bool keep_alive = false;  // meaningful when complete
  bool leftover = false;    // bytes after the end of the message
  TransferError error = TransferError::kNone;  // a refusal

  // Compares every field, so one added to Outcome is checked by ReadEveryWay without further work.
  // The printer below has to be extended by hand.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest prints both outcomes with this when a comparison fails. The body appears as its size,
// since it can hold binary data.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{head=" << o.head << " status_line=\"" << o.status_line
            << "\" body=" << o.body.size() << "B complete=" << o.complete
            << " at_close=" << o.at_close << " keep=" << o.keep_alive << " leftover=" << o.leftover
            << " error=" << to_string(o.error) << "}";
}

// Feeds `bytes` in pieces of `piece` bytes (0: all at once), then the close.
Outcome Read(std::string_view bytes, size_t piece = 0) {
  Outcome out;
  HttpResponseParser parser;
  {
    // The helper cuts the stream and hands it to the parser, while this sink gathers the body
    // across reads. The fault it reports must be empty before its count of consumed bytes is
    // relied on.
    const test::FeedResult fed = test::FeedInReads(
        parser, bytes, piece, [&](std::string_view b) { out.body.append(b); },
        [](const HttpResponseHead&) {});
    EXPECT_EQ(fed.fault, "");
    out.leftover = fed.consumed < bytes.size();
    // Asked before the close is signalled. A body that runs until the close is not complete yet at
    // this point, and that is what separates complete from at_close.
    out.complete = parser.MessageComplete();
    // The close is signalled only to a parser still in the middle of a message. True means the
    // close itself ended the message, false that it was cut short.
    if (!out.complete && parser.error() == TransferError::kNone) out.at_close = parser.FeedEnd();
    // Read after FeedEnd, so that a refusal raised by the close would be seen as well.
    out.error = parser.error();
  }
  out.head = parser.HeadComplete();
  if (out.head) {
    out.status_line = parser.head().status_line;
    out.status = parser.head().status;
    out.framing = parser.framing();
  }
  // For a message that did not end, the answer stays at false, which keeps outcomes comparable.
  if (out.complete || out.at_close) out.keep_alive = parser.KeepAlive();
  return out;
}

// Every way of cutting the stream gives the same outcome as reading it whole.
Outcome ReadEveryWay(std::string_view bytes) {
  const Outcome whole = Read(bytes);
  // Pieces of one byte put CR and LF into separate reads and split each chunk size and header
  // name. The other sizes move the cuts to different places. A mismatch does not stop the loop, so
  // every failing size is reported.
  for (size_t piece : {1, 2, 3, 5, 7, 64}) {
    EXPECT_EQ(Read(bytes, piece), whole) << "pieces of " << piece;
  }
  return whole;
}


TEST(HttpResponse, Framings) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    HttpBodyFraming framing;
    std::string body;
    bool complete;
    bool at_close;
    bool keep_alive;
  };
  // Eleven bytes that look like protocol text: a NUL, line ends, a blank line and what could be a
  // last chunk. They must come through untouched, which shows that the body is counted and not
  // searched. The s suffix keeps the leading NUL from ending the string. The chunked case below
  // announces the same eleven bytes as B.
  const std::string binary = "\0\r\n\xFF\r\n\r\n0\r\n"s;
  // The framing is settled in this order: a status without a body (101, 204, 304), then
  // Transfer-Encoding, then Content-Length, and finally the close. A coding other than chunked in
  // last place also runs until the close. Having both a coding and a length costs the connection
  // its reuse, though the body is still read. HTTP/1.1 keeps the connection unless told to close,
  // HTTP/1.0 closes it unless told to keep it.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, HttpBodyFraming::kLength,
       "hello", true, false, true},
      {"binary length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + binary, 200,
       HttpBodyFraming::kLength, binary, true, false, true},
      {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, HttpBodyFraming::kLength, "",
       true, false, true},
      {"chunked with extensions and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=value\r\nhello\r\nA \t; x\r\n0123456789\r\n00000000000000B\r\n" +
           binary + "\r\n0\r\nX-Trailer: 1\r\n\r\n",
       200, HttpBodyFraming::kChunked, "hello0123456789" + binary, true, false, true},
      {"chunked coding after another",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: x, Chunked\r\n\r\n0\r\n\r\n", 200,
       HttpBodyFraming::kChunked, "", true, false, true},
      {"until close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nabc\r\n", 200,
       HttpBodyFraming::kUntilClose, "abc\r\n", false, true, false},
      {"unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", 200,
       HttpBodyFraming::kUntilClose, "zz", false, true, false},
      {"coding wins over length, connection not kept",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: "
       "chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       200, HttpBodyFraming::kChunked, "x", true, false, false},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", 204, HttpBodyFraming::kNone, "", true, false,
       true},
      {"304 ignores its length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", 304,
       HttpBodyFraming::kNone, "", true, false, true},
      {"101 ends the connection", "HTTP/1.1 101 Switching Protocols\r\n\r\n", 101,
       HttpBodyFraming::kNone, "", true, false, false},
      {"404 with body", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nnf", 404,
       HttpBodyFraming::kLength, "nf", true, false, true},
      {"100 and 103 skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz",
       200, HttpBodyFraming::kLength, "z", true, false, true},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200,
       HttpBodyFraming::kLength, "ok", true, false, true},
      {"empty lines before the status line", "\r\n\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       200, HttpBodyFraming::kLength, "", true, false, true},
      {"equal repeated lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\ncontent-length: 2\r\n\r\nab", 200,
       HttpBodyFraming::kLength, "ab", true, false, true},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       200, HttpBodyFraming::kLength, "", true, false, false},
      {"close among tokens",
       "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, CLOSE\r\nContent-Length: 0\r\n\r\n", 200,
       HttpBodyFraming::kLength, "", true, false, false},
      {"Proxy-Connection: close",
       "HTTP/1.1 200 OK\r\nProxy-Connection:  close \r\nContent-Length: 0\r\n\r\n", 200,
       HttpBodyFraming::kLength, "", true, false, false},
      {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 200,
       HttpBodyFraming::kLength, "", true, false, false},
      {"HTTP/1.0 keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", 200,
       HttpBodyFraming::kLength, "", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = ReadEveryWay(c.bytes);
    EXPECT_EQ(o.error, TransferError::kNone);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.framing, c.framing);
    EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.complete, c.complete);
    EXPECT_EQ(o.at_close, c.at_close);
    EXPECT_EQ(o.keep_alive, c.keep_alive);
    // Each stream ends exactly with its message, so a reader that stops early is caught here even
    // if the body looks right.
    EXPECT_FALSE(o.leftover);
  }
}

TEST(HttpResponse, StatusLineIsKeptAsReceived) {
  // Only the line end is taken off. The reason may be missing, and double blanks, trailing blanks,
  // a tab and bytes above 0x7F stay in the stored line.
  const struct {
    std::string line;
    int status;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.1 301 Moved Permanently", 301},
      {"HTTP/1.1 200", 200},
      {"HTTP/1.1 500 ", 500},
      {"HTTP/1.0 503 Service  Unavailable\t ", 503},
      {"HTTP/1.1 404 Nicht gefunden \xE4\xF6", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome o = ReadEveryWay(c.line + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(o.error, TransferError::kNone);
    EXPECT_EQ(o.status_line, c.line);
    EXPECT_EQ(o.status, c.status);
  }
}

TEST(HttpResponse, HeadersAndFolding) {
  HttpResponseParser parser;
  const std::string head =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Folded: one\r\n  two\r\n\tthree \r\n"
      "set-cookie:b=2\r\nContent-Length: 0\r\n\r\n";
  // One call takes the whole head, and with a length of 0 the message is complete without a
  // further call.
  EXPECT_EQ(parser.Feed(head, [](std::string_view) {}), head.size());
  ASSERT_TRUE(parser.MessageComplete());
  // Names match in any case, and repeated headers stay separate values in order of arrival.
  // Cookies depend on that, as an Expires date contains a comma and a joined value could not be
  // split again. The blank after the colon is optional.
  EXPECT_EQ(parser.head().Values("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  // Each fold, with its line end and leading blanks or tab, becomes a single blank, and the blank
  // at the end of the value is dropped.
  EXPECT_EQ(parser.head().Values("x-folded"), std::vector<std::string_view>{"one two three"});
  EXPECT_TRUE(parser.head().Values("Missing").empty());
}

TEST(HttpResponse, StopsAfterTheHeadAndAtTheEnd) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  const std::string bytes = head + "abcEXTRA";
  HttpResponseParser parser;
  std::string body;
  const auto sink = [&](std::string_view b) { body.append(b); };
  // Feed stops at the end of the head even though body bytes are at hand, so the caller can look
  // at the status and headers before the sink gets any data. The caller has to pass the rest
  // again, starting from the returned count.
  EXPECT_EQ(parser.Feed(bytes, sink), head.size());
  EXPECT_TRUE(parser.HeadComplete());
  EXPECT_EQ(body, "");
  // Of the eight bytes offered three are taken; the count tells the caller where the message
  // ended.
  EXPECT_EQ(parser.Feed(std::string_view(bytes).substr(head.size()), sink), 3u);
  EXPECT_TRUE(parser.MessageComplete());
  EXPECT_EQ(body, "abc");
  // A finished parser takes nothing more, so a loop that waits for all its bytes to be consumed
  // would not end.
  EXPECT_EQ(parser.Feed("more", sink), 0u);
}

TEST(HttpResponse, CutShort) {
  // These stop in the status line, the headers, a counted body, between chunks, inside a chunk and
  // in the trailer. The last two show that the 0 chunk does not end the message: the blank line
  // after it must arrive too.
  const char* cases[] = {
      "",
      "HTTP/1.1 200 O",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: 1\r\n",
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    const Outcome o = ReadEveryWay(bytes);
    // A cut is not a refusal. The parser reports no error, so the caller learns of it from FeedEnd
    // returning false.
    EXPECT_EQ(o.error, TransferError::kNone);
    EXPECT_FALSE(o.complete);
    EXPECT_FALSE(o.at_close);
  }
}

TEST(HttpResponse, BytesAfterTheMessageAreNotTakenAsItsOwn) {
  // The start of a second response follows directly. Its bytes must stay unconsumed however the
  // stream is cut, even when one read holds the end of the first message and the start of the
  // next.
  const Outcome o =
      ReadEveryWay("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabHTTP/1.1 200 OK\r\n");
  EXPECT_TRUE(o.complete);
  EXPECT_EQ(o.body, "ab");
  EXPECT_TRUE(o.leftover);
}

TEST(HttpResponse, Refusals) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Includes the blank line that ends the head, so the rows built on it begin right at the first
  // chunk size.
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  // Repeated lengths pass when equal, as in Framings, but 1 and 2 are refused because the end of
  // the body would be in doubt. 9223372036854775808 is 2^63, one more than a signed 64-bit value
  // holds. A chunk size is limited in digits as well as in value, so a 1 behind too many zeros
  // counts as too large. In the last two rows the chunk's five bytes are followed by something
  // other than its line end.
  const struct {
    std::string bytes;
    TransferError message;
  } cases[] = {
      {"ICY 200 OK\r\n\r\n", TransferError::kInvalidStatusLine},
      {"HTTP/1.1 2000 OK\r\n\r\n", TransferError::kInvalidStatusLine},
      {"HTTP/1.1 099 Low\r\n\r\n", TransferError::kInvalidStatusLine},
      {"HTTP/1.1  200 OK\r\n\r\n", TransferError::kInvalidStatusLine},
      {"HTTP/11 200 OK\r\n\r\n", TransferError::kInvalidStatusLine},
      {"http/1.1 200 OK\r\n\r\n", TransferError::kInvalidStatusLine},
      {ok + "No colon here\r\n\r\n", TransferError::kInvalidHeaderLine},
      {ok + ": empty name\r\n\r\n", TransferError::kInvalidHeaderLine},
      {ok + "Bad Name: x\r\n\r\n", TransferError::kInvalidHeaderLine},
      {ok + "Name : x\r\n\r\n", TransferError::kInvalidHeaderLine},
      {ok + " folded-first: x\r\n\r\n", TransferError::kInvalidHeaderLine},
      {ok + "X: a\0b\r\n\r\n"s, TransferError::kInvalidHeaderLine},
      {ok + "X: a\rb\r\n\r\n", TransferError::kInvalidHeaderLine},
      {ok + "Content-Length: abc\r\n\r\n", TransferError::kInvalidContentLength},
      {ok + "Content-Length: -1\r\n\r\n", TransferError::kInvalidContentLength},
      {ok + "Content-Length: +1\r\n\r\n", TransferError::kInvalidContentLength},
      {ok + "Content-Length: \r\n\r\n", TransferError::kInvalidContentLength},
      {ok + "Content-Length: 1 2\r\n\r\n", TransferError::kInvalidContentLength},
      {ok + "Content-Length: 9223372036854775808\r\n\r\n", TransferError::kInvalidContentLength},
      {ok + "Content-Length: 99999999999999999999999\r\n\r\n", TransferError::kInvalidContentLength},
      {ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", TransferError::kInvalidContentLength},
      {ok + "Content-Length: 1, 2\r\n\r\n", TransferError::kInvalidContentLength},
      {chunked + "\r\n", TransferError::kInvalidChunkSize},
      {chunked + "zz\r\n", TransferError::kInvalidChunkSize},
      {chunked + " 5\r\n", TransferError::kInvalidChunkSize},
      {chunked + "5 x\r\n", TransferError::kInvalidChunkSize},
      {chunked + "-5\r\n", TransferError::kInvalidChunkSize},
      {chunked + "0x5\r\n", TransferError::kInvalidChunkSize},
      {chunked + "00000000000000001\r\n", TransferError::kChunkSizeTooLarge},
      {chunked + "8000000000000000\r\n", TransferError::kChunkSizeTooLarge},
      {chunked + "FFFFFFFFFFFFFFFF\r\n", TransferError::kChunkSizeTooLarge},
      {chunked + "5\r\nhelloX\r\n", TransferError::kInvalidChunkedBody},
      {chunked + "5\r\nhello\r\r\n", TransferError::kInvalidChunkedBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The helper compares whole outcomes, so the body bytes handed out before the refusal must
    // also be the same for each way of cutting.
    EXPECT_EQ(ReadEveryWay(c.bytes).error, c.message);
  }
}

TEST(HttpResponse, LargestChunkSizeIsAccepted) {
  // The size is 2^63 - 1, the neighbour of the refused 8000000000000000 above. Two bytes of it
  // arrive, so the message stays incomplete without being an error.
  const Outcome o =
      Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nab");
  EXPECT_EQ(o.error, TransferError::kNone);
  EXPECT_EQ(o.body, "ab");
  EXPECT_FALSE(o.complete);
}

TEST(HttpResponse, LineLimits) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // The three bytes of "X: " and the filler together make a line of exactly kMaxHttpLineBytes.
  const std::string max_header = "X: " + std::string(kMaxHttpLineBytes - 3, 'v');
  // A line of exactly the limit is read; one byte more is refused, with or
  // without its line end having arrived.
  EXPECT_EQ(Read(ok + max_header + "\r\nContent-Length: 0\r\n\r\n").error, TransferError::kNone);
  // The line end is not counted, so the limit is the same for a bare LF as for CR LF.
  EXPECT_EQ(Read(ok + max_header + "\nContent-Length: 0\r\n\r\n").error, TransferError::kNone);
  EXPECT_EQ(Read(ok + max_header + "v\r\n\r\n").error, TransferError::kHeaderLineTooLong);
  EXPECT_EQ(Read(ok + max_header + "vv").error, TransferError::kHeaderLineTooLong);
  // In reads of 1000 bytes no single read comes near the limit; the length has to be carried from
  // one read to the next.
  EXPECT_EQ(Read(ok + max_header + "v\r\n", 1000).error, TransferError::kHeaderLineTooLong);

  const std::string long_status = "HTTP/1.1 200 " + std::string(kMaxHttpLineBytes, 'r');
  EXPECT_EQ(Read(long_status + "\r\n\r\n").error, TransferError::kStatusLineTooLong);
  // No line end ever comes. The refusal must not wait for one, or the stored line could grow
  // without bound.
  EXPECT_EQ(Read(long_status, 4096).error, TransferError::kStatusLineTooLong);

  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  // An overlong chunk size line is reported as an invalid chunk size, while a trailer line, next,
  // gets the error of a header line.
  EXPECT_EQ(Read(chunked + "5;" + std::string(kMaxHttpLineBytes, 'e')).error,
            TransferError::kInvalidChunkSize);
  EXPECT_EQ(Read(chunked + "0\r\nT: " + std::string(kMaxHttpLineBytes, 't')).error,
            TransferError::kHeaderLineTooLong);
}

TEST(HttpResponse, HeadLimits) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Each line is 40965 bytes with its end and stays within the line limit, so only the sum is
  // tested: two of them, 81930 bytes, pass and three, 122895 bytes, do not.
  const std::string big = "X: " + std::string(40 * 1024, 'v') + "\r\n";
  EXPECT_EQ(Read(ok + big + big + "\r\n").error, TransferError::kNone);
  EXPECT_EQ(Read(ok + big + big + big + "\r\n").error, TransferError::kHeadTooLarge);

  std::string lines;
  for (size_t i = 0; i < kMaxHttpHeaderLines; ++i) lines += "H: 1\r\n";
  // Exactly kMaxHttpHeaderLines pass, so neither the status line nor the closing blank line is
  // counted.
  EXPECT_EQ(Read(ok + lines + "\r\n").error, TransferError::kNone);
  EXPECT_EQ(Read(ok + lines + "H: 1\r\n\r\n").error, TransferError::kTooManyHeaders);
  // Folded continuation lines and trailers count as lines too.
  std::string folds = ok + "X: a\r\n";
  for (size_t i = 0; i < kMaxHttpHeaderLines; ++i) folds += " b\r\n";
  EXPECT_EQ(Read(folds + "\r\n").error, TransferError::kTooManyHeaders);
  // The trailer continues the count of the head. Its lines alone would just fit; the
  // Transfer-Encoding line before them makes one too many.
  EXPECT_EQ(Read(ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + lines + "\r\n").error,
            TransferError::kTooManyHeaders);

  // Interim responses share the budget: endless 100s end in a refusal.
  std::string interim;
  while (interim.size() <= kMaxHttpHeadBytes) interim += "HTTP/1.1 100 Continue\r\n\r\n";
  // Each interim response is tiny and valid by itself. If the byte count began again with each
  // one, this stream would hold the reader for as long as it lasted.
  EXPECT_EQ(Read(interim).error, TransferError::kHeadTooLarge);
  // So do blank lines before a status line.
  EXPECT_EQ(Read(std::string(kMaxHttpHeadBytes + 1, '\n')).error, TransferError::kHeadTooLarge);
}

// Only a whole number of seconds is read, with blanks around it allowed. 0 is a valid answer, so a
// caller must test for a negative result and not for zero. The date form gives -1 like any other
// text, and so does 9999999999, which is neither wrapped nor cut down to a maximum.
TEST(HttpResponse, RetryAfterForms) {
  EXPECT_EQ(ParseRetryAfterSeconds("5"), 5);
  EXPECT_EQ(ParseRetryAfterSeconds(" 120 "), 120);
  EXPECT_EQ(ParseRetryAfterSeconds("0"), 0);
  EXPECT_EQ(ParseRetryAfterSeconds(""), -1);
  EXPECT_EQ(ParseRetryAfterSeconds("-1"), -1);
  EXPECT_EQ(ParseRetryAfterSeconds("1.5"), -1);
  EXPECT_EQ(ParseRetryAfterSeconds("Fri, 01 Mar 2024 12:00:00 GMT"), -1);
  EXPECT_EQ(ParseRetryAfterSeconds("9999999999"), -1);
}

}  // namespace
}  // namespace varnelo
