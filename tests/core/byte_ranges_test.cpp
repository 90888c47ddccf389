// Byte ranges on the wire: the Range value a request carries, the boundary of
// a multipart/byteranges Content-Type, and the reader of such a body fed as
// a network would, whole and cut at every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "http/http_message.h"
#include "ranges/byte_ranges.h"
#include "tests/byte_ranges_feed.h"
#include "tests/http_feed.h"

namespace varnelo {
namespace {

using namespace std::string_literals;

// A ByteRange is an offset and a size, while the header names the first and the last byte, so the
// last is offset plus size minus one: {200, 100} becomes 200-299. The ranges keep the order they
// are given in and touching ones are not merged. One range that cannot be written refuses the
// whole list, not just itself.
TEST(RangeHeader, ValuesOfLists) {
  struct Case {
    const char* what;
    std::vector<ByteRange> ranges;
    std::optional<std::string> value;
  };
  // The last rows hold the edges of the arithmetic. {0, kMaxRangeOffset + 1} still ends on the
  // last offset and is taken, while {kMaxRangeOffset, 2} ends one past it. In {5, UINT64_MAX} the
  // sum wraps round to 4, so a check of offset plus size alone, without a guard against overflow,
  // would let the range through.
  const Case cases[] = {
      {"one byte", {{0, 1}}, "bytes=0-0"},
      {"several, as given", {{0, 100}, {200, 100}, {1000000, 5}},
       "bytes=0-99,200-299,1000000-1000004"},
      {"neighbours and any order", {{10, 10}, {0, 10}, {20, 1}}, "bytes=10-19,0-9,20-20"},
      {"up to the last offset", {{kMaxRangeOffset, 1}},
       "bytes=999999999999999999-999999999999999999"},
      {"from 0 to the last offset", {{0, kMaxRangeOffset + 1}}, "bytes=0-999999999999999999"},
      {"empty list", {}, std::nullopt},
      {"a range of size 0", {{0, 10}, {20, 0}}, std::nullopt},
      {"past the last offset", {{kMaxRangeOffset, 2}}, std::nullopt},
      {"starting past it", {{kMaxRangeOffset + 1, 1}}, std::nullopt},
      {"overflowing 2^64", {{UINT64_MAX, 1}}, std::nullopt},
      {"size overflowing 2^64", {{5, UINT64_MAX}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RangeHeaderValue(c.ranges), c.value);
  }
}

// Grows a list by one range at a time until the value is refused, then checks from both sides that
// the refusal came at the length bound: the last value taken fits, and there was no room for
// another range.
TEST(RangeHeader, LongestValue) {
  // "bytes=" and 13 characters per range ("1000000-1000000" with commas):
  // ranges of 7-digit offsets, until the value passes its bound.
  std::vector<ByteRange> ranges;
  // Stays empty if even the list of one range is refused; the ASSERT after the loop catches that
  // before the value is dereferenced.
  std::optional<std::string> last_value;
  // A refusal is the only way out of the loop. The ranges themselves are valid, of size 1 and far
  // below the last offset, so it is the length of the value that ends it.
  while (true) {
    // The step of 2 leaves a byte between neighbours, and starting at 1000000 keeps each offset at
    // seven digits, so each further range adds the same number of characters.
    ranges.push_back({1000000 + 2 * ranges.size(), 1});
    const std::optional<std::string> value = RangeHeaderValue(ranges);
    if (!value) break;
    last_value = value;
  }
  ASSERT_TRUE(last_value);
  EXPECT_LE(last_value->size(), kMaxRangeValueBytes);
  // A further range costs 16 characters: 15 for a text such as 1000002-1000002 and one for its
  // comma. Were 16 or more still free, the builder would have refused too early.
  EXPECT_GT(last_value->size() + 16, kMaxRangeValueBytes);  // one more range would pass it
}

// A list passes when each range starts at or after the end of the one before. After {0, 10} the
// end is 10, so an offset of 10 passes and an offset of 9 does not. Lists of no range or one have
// nothing to compare and pass.
TEST(RangeHeader, AscendingAndDisjoint) {
  struct Case {
    std::vector<ByteRange> ranges;
    bool ok;
  };
  // In the last row the first range ends at exactly 2^64, which wraps to 0 in 64 bits. Compared
  // with that wrapped end, the following {0, 1} would look like a neighbour in order, so the end
  // must not be computed unguarded.
  const Case cases[] = {
      {{}, true},
      {{{5, 1}}, true},
      {{{0, 10}, {10, 10}, {30, 1}}, true},  // neighbours touch
      {{{0, 10}, {9, 10}}, false},           // overlap by one byte
      {{{10, 10}, {0, 5}}, false},           // descending
      {{{3, 1}, {3, 1}}, false},             // the same twice
      {{{UINT64_MAX - 1, 2}, {0, 1}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AscendingAndDisjoint(c.ranges), c.ok) << testing::PrintToString(c.ranges.size());
  }
}

// Two questions are asked of the same header value: whether the media type is
// multipart/byteranges, and which boundary it gives. They are answered separately, so a value of
// the right type with a boundary that cannot be used gives true and no boundary.
TEST(MultipartType, Boundaries) {
  // The longest boundary taken is 70 characters; the row that adds one more to it is refused
  // rather than cut short.
  const std::string seventy(70, 'a');
  struct Case {
    std::string content_type;
    bool multipart;
    std::optional<std::string> boundary;
  };
  // Type and parameter names match in any case, and blanks around the semicolon and the equals
  // sign are dropped. In a quoted value a backslash gives the character after it, so \ab reads as
  // ab, and a semicolon inside quotes does not end the parameter. A semicolon at the very end is
  // accepted, but an empty parameter between two semicolons is not, and a boundary given twice is
  // refused even when both are the same.
  const Case cases[] = {
      // nginx and Apache send a token; others quote it.
      {"multipart/byteranges; boundary=00000000000000000001", true, "00000000000000000001"},
      {"multipart/byteranges; boundary=3d6b6a416f9b5", true, "3d6b6a416f9b5"},
      {"Multipart/ByteRanges;Boundary=abc", true, "abc"},
      {"multipart/byteranges ; boundary = abc ", true, "abc"},
      {"multipart/byteranges; boundary=\"a b:c?\"", true, "a b:c?"},
      {"multipart/byteranges; boundary=\"a\\\"\"", true, std::nullopt},  // '"' is no boundary character
      {"multipart/byteranges; boundary=\"\\ab\"", true, "ab"},
      {"multipart/byteranges; charset=utf-8; boundary=x; q=\"y;z\"", true, "x"},
      {"multipart/byteranges; boundary=x;", true, "x"},
      {"multipart/byteranges; boundary=a/b=c", true, "a/b=c"},
      {"multipart/byteranges; boundary=" + seventy, true, seventy},
      {"multipart/byteranges; boundary=" + seventy + "a", true, std::nullopt},
      {"multipart/byteranges; boundary=\"abc \"", true, std::nullopt},  // a blank last
      {"multipart/byteranges; boundary=\"\"", true, std::nullopt},
      {"multipart/byteranges; boundary=", true, std::nullopt},
      {"multipart/byteranges; boundary=a b", true, std::nullopt},
      {"multipart/byteranges; boundary=a!b", true, std::nullopt},
      {"multipart/byteranges; boundary=\"abc", true, std::nullopt},
      {"multipart/byteranges; boundary=\"abc\"x", true, std::nullopt},
      {"multipart/byteranges; boundary=a; boundary=a", true, std::nullopt},
      {"multipart/byteranges; boundary", true, std::nullopt},
      {"multipart/byteranges;; boundary=a", true, std::nullopt},
      {"multipart/byteranges", true, std::nullopt},
      {"multipart/mixed; boundary=abc", false, std::nullopt},
      {"application/octet-stream", false, std::nullopt},
      {"multipart/byteranges2; boundary=abc", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(IsMultipartByteRanges(c.content_type), c.multipart);
    EXPECT_EQ(MultipartBoundary(c.content_type), c.boundary);
  }
}

// Reads a body whole and in reads of every size up to its own (up to 300
// bytes, more than any hand-made body here has); each must give the same
// outcome, without a broken contract.
std::string ReadEveryWay(std::string_view boundary, std::string_view body) {
  // A piece size of 0 feeds the body in one read. The outcome's text lists each part as its
  // Content-Range without the unit, an equals sign and the bytes handed out, then a bar and the
  // error's name, as in "0-2/9=abc | none". The fault is kept apart from it and tells of a broken
  // contract, not of a bad body.
  const test::MultipartOutcome whole = test::ReadMultipart(boundary, body, 0);
  EXPECT_EQ(whole.fault, "");
  // Starts at 1 because 0 stands for the whole body. For an empty body the upper end is 0 and the
  // loop does not run, leaving the whole read alone to judge it.
  for (size_t piece = 1; piece <= std::min<size_t>(body.size(), 300); ++piece) {
    const test::MultipartOutcome cut = test::ReadMultipart(boundary, body, piece);
    // Small pieces put a cut inside each CR LF, delimiter and header line in turn, so a reader
    // that decides on half a token differs here from its own whole read.
    if (cut != whole) {
      ADD_FAILURE() << "reads of " << piece << ": " << cut.text << " [" << cut.fault << "]";
      // The first size that differs is enough; going on could repeat the same failure for hundreds
      // of sizes.
      break;
    }
  }
  // Callers compare only the whole read's text. A cut read that differs has already been recorded
  // as a failure above, so their single comparison covers the other sizes too.
  return whole.text;
}

// nginx 1.22's answer to "Range: bytes=0-9,20-29" on loopback, as sent:
// CR LF before the first boundary, Content-Type then Content-Range in each
// part, and CR LF after the closing boundary.
const std::string kNginxAnswer =
    "HTTP/1.1 206 Partial Content\r\n"
    "Server: nginx/1.22.1\r\n"
    "Date: Wed, 16 Dec 2026 05:04:22 GMT\r\n"
    "Content-Type: multipart/byteranges; boundary=00000000000000000002\r\n"
    "Content-Length: 252\r\n"
    "Last-Modified: Wed, 16 Dec 2026 05:04:19 GMT\r\n"
    "Connection: keep-alive\r\n"
    "ETag: \"6b221bd3-186a0\"\r\n"
    "\r\n"
    "\r\n--00000000000000000002\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Range: bytes 0-9/100000\r\n"
    "\r\n"
    "0123456789\r\n"
    "--00000000000000000002\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Range: bytes 20-29/100000\r\n"
    "\r\n"
    "KLMNOPQRST\r\n"
    "--00000000000000000002--\r\n";

// Runs the path of a real answer from end to end: the response parser takes off the head and
// collects the body, the boundary comes from the parsed Content-Type, and only then is the body
// read as parts. The steps are asserted because each later one uses the result of the one before.
TEST(MultipartReader, NginxAnswerThroughTheResponseReader) {
  HttpResponseParser parser;
  std::string body;
  const test::FeedResult fed = test::FeedInReads(
      parser, kNginxAnswer, 0, [&](std::string_view b) { body.append(b); },
      [](const HttpResponseHead&) {});
  ASSERT_EQ(fed.fault, "");
  ASSERT_TRUE(parser.MessageComplete());
  ASSERT_EQ(body.size(), 252u);
  const std::vector<std::string_view> types = parser.head().Values("Content-Type");
  ASSERT_EQ(types.size(), 1u);
  // types.front() needs the size check above it; on an empty list it would be undefined behaviour.
  const std::optional<std::string> boundary = MultipartBoundary(types.front());
  ASSERT_EQ(boundary, "00000000000000000002");
  EXPECT_EQ(ReadEveryWay(*boundary, body),
            "0-9/100000=0123456789 20-29/100000=KLMNOPQRST | none");
}

// Bodies as servers send them, and as they may: a part's bytes hold CR, LF,
// "--" and the boundary's beginnings; heads and padding vary.
TEST(MultipartReader, WellFormedBodies) {
  struct Case {
    const char* what;
    std::string body;
    std::string outcome;
  };
  // The reader passes on the order, overlaps and totals of parts as they come, so checking them
  // against what was asked is left to its user. After the closing boundary nothing is read as a
  // part, even a complete one in the epilogue. In the row of delimiter-like bytes the part is 19
  // bytes long, 0-18, and ends in a CR LF of its own; the CR LF after that one belongs to the
  // delimiter.
  const Case cases[] = {
      {"no CR LF before the first boundary",
       "--B1\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1--",
       "0-2/9=abc | none"},
      {"one part", "\r\n--B1\r\nContent-Range: bytes 5-5/6\r\n\r\nz\r\n--B1--\r\n", "5-5/6=z | none"},
      {"parts in any order, overlapping, of several totals",
       "--B1\r\nContent-Range: bytes 7-8/9\r\n\r\nhi\r\n"
       "--B1\r\nContent-Range: bytes 0-3/9\r\n\r\nabcd\r\n"
       "--B1\r\nContent-Range: bytes 2-4/10\r\n\r\ncde\r\n--B1--",
       "7-8/9=hi 0-3/9=abcd 2-4/10=cde | none"},
      {"a preamble and an epilogue",
       "This is a preamble.\r\n--B2 is another boundary\r\n\r\n"
       "--B1\r\nContent-Range: bytes 0-1/2\r\n\r\nab\r\n--B1--\r\n"
       "epilogue\r\n--B1\r\nContent-Range: bytes 0-0/2\r\n\r\nx\r\n",
       "0-1/2=ab | none"},
      {"blanks after boundaries",
       "--B1 \t \r\nContent-Range: bytes 0-1/2\r\n\r\nab\r\n--B1  \r\n"
       "Content-Range: bytes 1-1/2\r\n\r\nb\r\n--B1-- \r\n",
       "0-1/2=ab 1-1/2=b | none"},
      {"LF alone ends head lines",
       "--B1\nContent-Type: text/plain\nContent-Range: bytes 0-2/3\n\nabc\r\n--B1\n"
       "content-range: bytes 0-0/3\n\nz\r\n--B1--",
       "0-2/3=abc 0-0/3=z | none"},
      {"folded and spaced headers",
       "--B1\r\nX-Note: a\r\n b\r\ncontent-RANGE:\r\n\tbytes 1-2/3 \r\n\r\nbc\r\n--B1--",
       "1-2/3=bc | none"},
      {"bytes that begin like the delimiter",
       "--B1\r\nContent-Range: bytes 0-18/99\r\n\r\n\r\n--B\r\r\n--B2\r\n-B1\r\n\r\n--B1--",
       "0-18/99=\r\n--B\r\r\n--B2\r\n-B1\r\n | none"},
      {"parts that end in what the delimiter begins with",
       "--B1\r\nContent-Range: bytes 0-4/9\r\n\r\nx\r\n--\r\n--B1\r\n"
       "Content-Range: bytes 0-4/9\r\n\r\n\r\n--B\r\n--B1--",
       // The second part is the delimiter but its last byte: those bytes are
       // the part's own.
       "0-4/9=x\r\n-- 0-4/9=\r\n--B | none"},
      {"a part of line ends only", "--B1\r\nContent-Range: bytes 0-3/4\r\n\r\n\r\n\r\n\r\n--B1--",
       "0-3/4=\r\n\r\n | none"},
      {"the closing boundary ends the body", "--B1\r\nContent-Range: bytes 0-0/1\r\n\r\n-\r\n--B1--",
       "0-0/1=- | none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadEveryWay("B1", c.body), c.outcome);
  }
}

// Refused bodies, with what was handed out before the refusal: never a byte
// that is not the part's own.
TEST(MultipartReader, RefusedBodies) {
  struct Case {
    const char* what;
    std::string body;
    std::string outcome;
  };
  // A part must have the length its Content-Range states and be followed directly by the
  // delimiter. With 0-2 for abcd, the three stated bytes go out and the d is refused where CR LF
  // was due. With 0-9 for ab followed by the delimiter, the part ends after two bytes instead of
  // ten. A fault in a head leaves nothing before the bar, because the part is not announced until
  // its head is complete. In the last row CR, LF and a dash are held back as a possible delimiter,
  // so only ab went out.
  const Case cases[] = {
      {"a part one byte short",
       "--B1\r\nContent-Range: bytes 0-9/99\r\n\r\n012345678\r\n--B1--\r\n",
       "0-9/99=012345678 | part-length-mismatch"},
      {"a part far too short",
       "--B1\r\nContent-Range: bytes 0-99/999\r\n\r\n0123\r\n--B1\r\n"
       "Content-Range: bytes 200-201/999\r\n\r\nab\r\n--B1--\r\n",
       "0-99/999=0123 | part-length-mismatch"},
      {"the boundary inside a part's bytes",
       "--B1\r\nContent-Range: bytes 0-9/99\r\n\r\nab\r\n--B1cdef\r\n--B1--\r\n",
       "0-9/99=ab | part-length-mismatch"},
      {"a part one byte long",
       "--B1\r\nContent-Range: bytes 0-2/99\r\n\r\nabcd\r\n--B1--\r\n",
       "0-2/99=abc | part-length-mismatch"},
      {"a part with no line end before the boundary",
       "--B1\r\nContent-Range: bytes 0-2/99\r\n\r\nabc--B1--\r\n",
       "0-2/99=abc | part-length-mismatch"},
      {"a part with LF alone before the boundary",
       "--B1\r\nContent-Range: bytes 0-2/99\r\n\r\nabc\n--B1--\r\n",
       "0-2/99=abc | part-length-mismatch"},
      {"no Content-Range", "--B1\r\nContent-Type: text/plain\r\n\r\nabc\r\n--B1--",
       " | missing-content-range"},
      {"two Content-Range",
       "--B1\r\nContent-Range: bytes 0-2/9\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1--",
       " | invalid-content-range"},
      {"a Content-Range of no total", "--B1\r\nContent-Range: bytes 0-2/*\r\n\r\nabc\r\n--B1--",
       " | invalid-content-range"},
      {"a Content-Range backwards", "--B1\r\nContent-Range: bytes 3-2/9\r\n\r\nabc\r\n--B1--",
       " | invalid-content-range"},
      {"a header line without a colon", "--B1\r\nContent-Range bytes 0-2/9\r\n\r\nabc\r\n--B1--",
       " | invalid-part-header"},
      {"a header name with a blank", "--B1\r\nContent Range: bytes 0-2/9\r\n\r\nabc\r\n--B1--",
       " | invalid-part-header"},
      {"a continuation first", "--B1\r\n bytes 0-2/9\r\n\r\nabc\r\n--B1--",
       " | invalid-part-header"},
      {"a NUL in a header", "--B1\r\nX: a\0b\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1--"s,
       " | invalid-part-header"},
      {"a CR inside a header line", "--B1\r\nX: a\rb\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1--",
       " | invalid-part-header"},
      {"the first boundary with more after it", "--B1x\r\nContent-Range: bytes 0-2/9\r\n\r\nabc",
       " | invalid-boundary-line"},
      {"a later boundary with more after it",
       "--B1\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1x\r\n",
       "0-2/9=abc | invalid-boundary-line"},
      {"a boundary ending in one dash", "--B1\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1-\r\n",
       "0-2/9=abc | invalid-boundary-line"},
      {"CR without LF after a boundary",
       "--B1\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1\rContent-Range: bytes 0-0/9\r\n",
       "0-2/9=abc | invalid-boundary-line"},
      {"closed before any part", "\r\n--B1--\r\n", " | no-parts"},
      {"no boundary at all", "abc\r\ndef\r\n", " | truncated"},
      {"empty", "", " | truncated"},
      {"cut in a head", "--B1\r\nContent-Range: bytes 0-2/9\r\n", " | truncated"},
      {"cut in a part", "--B1\r\nContent-Range: bytes 0-9/99\r\n\r\n0123", "0-9/99=0123 | truncated"},
      {"cut in the delimiter", "--B1\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B",
       "0-2/9=abc | truncated"},
      {"cut after a part's boundary line",
       "--B1\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1\r\n", "0-2/9=abc | truncated"},
      {"cut with the closing dash half there",
       "--B1\r\nContent-Range: bytes 0-2/9\r\n\r\nabc\r\n--B1-", "0-2/9=abc | truncated"},
      {"cut in the last part's bytes that look like the delimiter",
       "--B1\r\nContent-Range: bytes 0-4/9\r\n\r\nab\r\n-", "0-4/9=ab | truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text before the bar has to agree for each cut as well, so bytes held back as a possible
    // delimiter must not leak out at some read sizes and stay back at others.
    EXPECT_EQ(ReadEveryWay("B1", c.body), c.outcome);
  }
}

// The preamble and each part's head are bounded: up to the bound is read,
// one byte more is refused.
TEST(MultipartReader, Limits) {
  const std::string boundary_line = "--B1\r\n";
  // 30 bytes: 26 for the header, 2 for its line end and 2 for the empty line. The builders below
  // subtract this size to hit a bound exactly.
  const std::string head_end = "Content-Range: bytes 0-0/1\r\n\r\n";
  const std::string part_end = "x\r\n--B1--";
  // The preamble counts every byte before the first part's head, its
  // boundary line included.
  const auto preamble = [&](size_t bytes) {
    // The filler makes up what the CR LF (2) and the boundary line (6) leave, so everything before
    // the head comes to exactly the size asked for. A size below 8 would wrap the unsigned
    // subtraction.
    return std::string(bytes - 2 - boundary_line.size(), 'p') + "\r\n" + boundary_line + head_end +
           part_end;
  };
  EXPECT_EQ(ReadEveryWay("B1", preamble(kMaxMultipartPreambleBytes)), "0-0/1=x | none");
  EXPECT_EQ(test::ReadMultipart("B1", preamble(kMaxMultipartPreambleBytes + 1), 0).text,
            " | preamble-too-long");
  // No boundary ever comes here, and the refusal is for length, not truncation: the reader gives
  // up at the bound instead of reading on to the end of the body.
  EXPECT_EQ(test::ReadMultipart("B1", std::string(100000, 'p'), 977).text, " | preamble-too-long");

  // A head counts its header lines and the empty line; a later part's head
  // also the rest of the boundary line before it.
  const auto first_head = [&](size_t bytes) {
    // Besides the filler there are 5 bytes of this line, "X: " and CR LF, and the 30 of head_end.
    // The first boundary line is left out of the sum because it counts towards the preamble.
    return boundary_line + "X: " + std::string(bytes - 5 - head_end.size(), 'v') + "\r\n" +
           head_end + part_end;
  };
  EXPECT_EQ(test::ReadMultipart("B1", first_head(kMaxPartHeadBytes), 0).text, "0-0/1=x | none");
  EXPECT_EQ(test::ReadMultipart("B1", first_head(kMaxPartHeadBytes + 1), 0).text,
            " | part-head-too-large");
  const auto second_head = [&](size_t bytes) {
    // "\r\n--B1", then the rest of its line: blanks and CR LF.
    return boundary_line + head_end + "x\r\n--B1" + std::string(bytes - 2 - head_end.size(), ' ') +
           "\r\n" + head_end + part_end;
  };
  EXPECT_EQ(test::ReadMultipart("B1", second_head(kMaxPartHeadBytes), 0).text,
            "0-0/1=x 0-0/1=x | none");
  // The first part has already been handed out in full when the second head is refused.
  EXPECT_EQ(test::ReadMultipart("B1", second_head(kMaxPartHeadBytes + 1), 0).text,
            "0-0/1=x | part-head-too-large");

  std::string lines;
  // Starting at 1 makes one line fewer than the bound, and the Content-Range line in head_end is
  // then the last one allowed. The lines are kept short so that the count of lines, not the head's
  // size in bytes, decides.
  for (size_t i = 1; i < kMaxPartHeadLines; ++i) lines += "X: 1\r\n";
  EXPECT_EQ(test::ReadMultipart("B1", boundary_line + lines + head_end + part_end, 1).text,
            "0-0/1=x | none");
  EXPECT_EQ(
      test::ReadMultipart("B1", boundary_line + "X: 1\r\n" + lines + head_end + part_end, 1).text,
      " | too-many-part-header-lines");
}

// A boundary of the longest length, and a part far larger than any read,
// go through in pieces without being held.
TEST(MultipartReader, LongBoundaryAndLargePart) {
  const std::string boundary(kMaxBoundaryBytes, 'q');
  std::string data;
  // Multiplying by 7 runs through all 256 byte values, so CR, LF and dashes occur in the data. The
  // shifted term adds one for each 512 bytes, so a lost or repeated block changes the result
  // instead of falling on an identical stretch.
  for (size_t i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7 + (i >> 9)));
  const std::string body = "--" + boundary + "\r\nContent-Range: bytes 1000-300999/400000\r\n\r\n" +
                           data + "\r\n--" + boundary + "--\r\n";
  // With a 70-byte boundary the delimiter, CR LF and two dashes before it, is 74 bytes long. Reads
  // of 73, 74 and 75 are one byte short of it, its exact length and one byte over.
  for (size_t piece : {0, 1, 3, 73, 74, 75, 4096, 65536}) {
    SCOPED_TRACE(piece);
    const test::MultipartOutcome outcome = test::ReadMultipart(boundary, body, piece);
    EXPECT_EQ(outcome.fault, "");
    EXPECT_EQ(outcome.text, "1000-300999/400000=" + data + " | none");
  }
}

// A sink that says stop ends the reading at once; the reader then reads
// nothing more and keeps saying so.
TEST(MultipartReader, TheSinkStops) {
  const std::string body =
      "--B1\r\nContent-Range: bytes 0-3/9\r\n\r\nabcd\r\n"
      "--B1\r\nContent-Range: bytes 5-8/9\r\n\r\nfghi\r\n--B1--";
  test::RecordingPartSink at_second_part;
  // The stop comes as the second part is announced, so its range is recorded but none of its bytes
  // follow.
  at_second_part.stop_at_part = 2;
  EXPECT_EQ(test::ReadMultipart("B1", body, 0, at_second_part).text,
            "0-3/9=abcd 5-8/9= | stopped-by-receiver");
  test::RecordingPartSink after_two_bytes;
  // Reading one byte at a time lets the stop fall in the middle of a part, after ab of abcd.
  after_two_bytes.stop_after_bytes = 2;
  EXPECT_EQ(test::ReadMultipart("B1", body, 1, after_two_bytes).text,
            "0-3/9=ab | stopped-by-receiver");

  // Driven by hand, because the same reader has to be fed again and finished after the stop.
  MultipartByteRangesReader reader("B1");
  test::RecordingPartSink sink;
  sink.stop_at_part = 1;
  EXPECT_EQ(reader.Feed(body, sink), MultipartError::kStoppedByReceiver);
  // A fresh sink shows what the second Feed hands out. Its text ends in none only because kNone is
  // passed to its own Finish; what matters is the empty space before the bar.
  test::RecordingPartSink untouched;
  EXPECT_EQ(reader.Feed(body, untouched), MultipartError::kStoppedByReceiver);
  // The stop outlasts the end of input: the body was left in its first part, yet the error does
  // not turn into a truncation.
  EXPECT_EQ(reader.Finish(), MultipartError::kStoppedByReceiver);
  EXPECT_EQ(untouched.Finish(MultipartError::kNone).text, " | none");
  // A part counts from its announcement, even though the sink stopped there, and the second Feed
  // adds none.
  EXPECT_EQ(reader.parts(), 1u);
}

}  // namespace
}  // namespace varnelo
