/*
 * Writes GET requests as text and reads responses from bytes that may arrive cut at any point.
 * HttpResponseParser keeps its place in state_ and an unfinished line in line_, so each Feed goes
 * on where the last one ended. FinishHead picks the framing of the body from the status and
 * headers, and thereby the states that follow. Feed stops at the end of the head and at the end of
 * the body and returns how much it used, so the caller has to feed the rest again. A broken rule
 * or limit is thrown as ResponseRefused inside and kept in error_ by Feed.
 */
#include "http/http_message.h"

#include <algorithm>
#include <limits>

#include "http/http_text.h"

namespace varnelo {
namespace {

// Raised inside the parser only; Feed turns it into the parser's error.
struct ResponseRefused {
  TransferError error;
};

// Marked noreturn so that a check can end a path with it, without a return value of its own.
[[noreturn]] void Fail(TransferError error) { throw ResponseRefused{error}; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using http_text::IsBlank;
using http_text::IsDigit;
using http_text::TrimBlanks;

// RFC 9110 token characters, for header names.
bool IsTokenChar(char c) {
  // Blanks and the colon are not token characters, so a header written "Name : value" is refused
  // by OnHeaderLine.
  if (IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Returns -1 for anything that is not a hex digit; OnChunkSizeLine uses that to find the end of
// the number.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls `each` for every non-empty element of a comma-separated list.
template <typename Each>
void ForEachListElement(std::string_view list, Each each) {
  // "a,,b" calls each for "a" and "b". A trailing comma leaves an empty rest, which ends the loop
  // on the next pass.
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view element = TrimBlanks(list.substr(0, comma));
    if (!element.empty()) each(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// Looks through every header line of that name and compares whole elements, so "close" is found in
// "foo, Close" but not in "closed".
bool HasToken(const HttpResponseHead& head, std::string_view header, std::string_view token) {
  bool found = false;
  for (std::string_view value : head.Values(header)) {
    ForEachListElement(value, [&](std::string_view element) {
      if (EqualsIgnoreCase(element, token)) found = true;
    });
  }
  return found;
}

constexpr uint64_t kMaxBodySize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// One Content-Length value: decimal digits only, below 2^63.
uint64_t ParseContentLength(std::string_view text) {
  if (text.empty()) Fail(TransferError::kInvalidContentLength);
  uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) Fail(TransferError::kInvalidContentLength);
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so value cannot overflow: 9223372036854775807 is accepted,
    // and with a last digit of 8 the number is refused.
    if (value > (kMaxBodySize - digit) / 10) Fail(TransferError::kInvalidContentLength);
    value = value * 10 + digit;
  }
  return value;
}

// True for empty text, so callers for which empty is wrong have to test that themselves. Bytes
// from 0x80 up fail one of the two comparisons whether char is signed or not.
bool VisibleAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7F'; });
}

}  // namespace

// Folds ASCII letters only and does not depend on the locale.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Everything that comes from the caller is checked before any text is built, because it is pasted
// into header lines: a CR or LF inside a value would end its line and begin another header. One
// bad argument refuses the whole request.
std::optional<std::string> BuildGetRequest(std::string_view host_header, std::string_view target,
                                           std::string_view cookie, const RangeRequest* range,
                                           const ProxyForm* proxy) {
  if (target.empty() || target.front() != '/' || !VisibleAscii(target) || host_header.empty() ||
      !VisibleAscii(host_header)) {
    return std::nullopt;
  }
  // Bytes from 0x80 up may pass here, unlike in the other values, because CookieJar keeps cookie
  // values as they were sent.
  for (char c : cookie) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  if (range) {
    for (char c : range->if_range) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7F) return std::nullopt;
    }
    if (!range->byte_ranges.empty() && !VisibleAscii(range->byte_ranges)) return std::nullopt;
  }
  if (proxy && !proxy->authorization.empty()) {
    for (char c : proxy->authorization) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7F) return std::nullopt;
    }
  }
  std::string request;
  request.reserve(160 + host_header.size() + target.size() + cookie.size());
  request.append("GET ");
  if (proxy) request.append("http://").append(host_header);
  request.append(target).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host_header).append("\r\n");
  request.append("Accept: ").append(kHttpAccept).append("\r\n");
  request.append("User-Agent: ").append(kHttpUserAgent).append("\r\n");
  if (proxy && !proxy->authorization.empty()) {
    request.append("Proxy-Authorization: ").append(proxy->authorization).append("\r\n");
  }
  if (!cookie.empty()) request.append("Cookie: ").append(cookie).append("\r\n");
  if (range) {
    // An empty byte_ranges selects the form of a resumed transfer: first_byte 500 gives
    // "bytes=500-", from byte 500 to the end. Otherwise byte_ranges has to bring its own unit,
    // since it is written as it stands.
    if (range->byte_ranges.empty()) {
      request.append("Range: bytes=").append(std::to_string(range->first_byte)).append("-\r\n");
    } else {
      request.append("Range: ").append(range->byte_ranges).append("\r\n");
    }
    // With If-Range, a server whose resource has changed sends all of it instead of a range that
    // would not fit the part already held.
    if (!range->if_range.empty()) request.append("If-Range: ").append(range->if_range).append("\r\n");
  }
  // The empty line ends the head; without it the server would go on waiting for headers.
  request.append("\r\n");
  return request;
}

namespace {

// Decimal digits from the front of `text` into `value`; false when there are
// none or they pass 2^63.
bool TakeNumber(std::string_view& text, uint64_t& value) {
  size_t i = 0;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Stops at a 19th digit, leading zeros included, so value stays below 10^18 and cannot
    // overflow.
    if (i >= 18) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
  }
  text.remove_prefix(i);
  return i > 0;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !EqualsIgnoreCase(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  ContentRange range;
  if (!TakeNumber(value, range.first) || value.empty() || value.front() != '-') return std::nullopt;
  value.remove_prefix(1);
  if (!TakeNumber(value, range.last) || value.empty() || value.front() != '/') return std::nullopt;
  value.remove_prefix(1);
  if (!TakeNumber(value, range.total) || !value.empty()) return std::nullopt;
  // last is inclusive, so it has to be below total: "0-1234/1234" is refused.
  if (range.last < range.first || range.last >= range.total) return std::nullopt;
  return range;
}

std::u16string Latin1ToText(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  // The inner cast keeps byte 0xE9 as U+00E9; a signed char would be extended to 0xFFE9.
  for (char c : bytes) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return text;
}

// Returns the values in the order of arrival. They are views into headers and become invalid when
// that list or its strings change.
std::vector<std::string_view> HttpResponseHead::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoreCase(header.name, name)) values.push_back(header.value);
  }
  return values;
}

// Gathers one line in line_ over as many calls as it takes: false means that data is used up and
// the part so far is kept. After true, line_ holds the line without its end, and the caller has to
// clear it before the next line.
bool HttpResponseParser::TakeLine(std::string_view data, size_t& pos, size_t limit,
                                  TransferError too_long) {
  const size_t lf = data.find('\n', pos);
  const size_t end = lf == std::string_view::npos ? data.size() : lf;
  // One byte more than the limit may wait: the CR of the line end.
  if (line_.size() + (end - pos) > limit + 1) Fail(too_long);
  line_.append(data.substr(pos, end - pos));
  if (lf == std::string_view::npos) {
    pos = data.size();
    return false;
  }
  pos = lf + 1;
  // A line may end in a bare LF as well as in CR LF.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  // The test above lets one extra byte through for the CR; if that byte was something else, the
  // line is too long after all.
  if (line_.size() > limit) Fail(too_long);
  return true;
}

// FinishHead does not reset this sum after an interim response, and trailer lines add to it too,
// so long runs of either stay bounded.
void HttpResponseParser::CountHeadBytes(size_t bytes) {
  head_bytes_ += bytes;
  if (head_bytes_ > kMaxHttpHeadBytes) Fail(TransferError::kHeadTooLarge);
}

void HttpResponseParser::OnStatusLine() {
  // HTTP-version SP 3DIGIT [SP reason-phrase]
  const std::string_view line = line_;
  // The length test comes first and makes the fixed positions valid. "HTTP/1.1 200" is exactly 12
  // characters and is accepted without a reason phrase.
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !IsDigit(line[5]) || line[6] != '.' ||
      !IsDigit(line[7]) || line[8] != ' ' || line[9] < '1' || line[9] > '9' || !IsDigit(line[10]) ||
      !IsDigit(line[11]) || (line.size() > 12 && line[12] != ' ')) {
    Fail(TransferError::kInvalidStatusLine);
  }
  // Drops the headers of an interim response that came before.
  head_ = HttpResponseHead{};
  head_.status_line = line_;
  head_.version_major = line[5] - '0';
  head_.version_minor = line[7] - '0';
  head_.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

// Called for non-empty lines only, which front() relies on; the empty line goes to FinishHead.
void HttpResponseParser::OnHeaderLine() {
  if (++head_lines_ > kMaxHttpHeaderLines) Fail(TransferError::kTooManyHeaders);
  for (char c : line_) {
    if (c == '\0' || c == '\r') Fail(TransferError::kInvalidHeaderLine);
  }
  if (IsBlank(line_.front())) {
    // A folded continuation of the previous header's value.
    if (head_.headers.empty()) Fail(TransferError::kInvalidHeaderLine);
    // "X: a" followed by " b" becomes the value "a b", with one blank in place of the fold.
    const std::string_view more = TrimBlanks(line_);
    std::string& value = head_.headers.back().value;
    if (!more.empty()) {
      if (!value.empty()) value.push_back(' ');
      value.append(more);
    }
    return;
  }
  const size_t colon = line_.find(':');
  if (colon == std::string::npos || colon == 0) Fail(TransferError::kInvalidHeaderLine);
  const std::string_view name = std::string_view(line_).substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) Fail(TransferError::kInvalidHeaderLine);
  head_.headers.push_back(HttpHeader{
      std::string(name), std::string(TrimBlanks(std::string_view(line_).substr(colon + 1)))});
}

void HttpResponseParser::OnTrailerLine() {
  // Trailers are read and dropped; they count against the head's limits.
  if (++head_lines_ > kMaxHttpHeaderLines) Fail(TransferError::kTooManyHeaders);
}

// Runs at the empty line after the headers. The order of the branches below is the rule: the
// status can rule out a body, then Transfer-Encoding counts, then Content-Length, and without any
// of them the body ends when the connection does.
void HttpResponseParser::FinishHead() {
  const int status = head_.status;
  if (status >= 100 && status < 200 && status != 101) {
    // Interim response (100 Continue and the like): the final one follows.
    state_ = State::kStatusLine;
    return;
  }
  const bool http10 = head_.version_major == 1 && head_.version_minor == 0;
  // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 does so only when "keep-alive"
  // is announced. The branches below may still withdraw this.
  keep_alive_ =
      !HasToken(head_, "Connection", "close") && !HasToken(head_, "Proxy-Connection", "close") &&
      (!http10 || HasToken(head_, "Connection", "keep-alive")) && head_.version_major >= 1;

  const std::vector<std::string_view> transfer_codings = head_.Values("Transfer-Encoding");
  const std::vector<std::string_view> lengths = head_.Values("Content-Length");
  if (status == 101) {
    // The connection now speaks another protocol.
    framing_ = HttpBodyFraming::kNone;
    keep_alive_ = false;
  } else if (status == 204 || status == 304) {
    // A 304 may announce the length of a body that it does not send, so Content-Length must not be
    // looked at here.
    framing_ = HttpBodyFraming::kNone;
  } else if (!transfer_codings.empty()) {
    std::string_view last;
    for (std::string_view value : transfer_codings) {
      // Only the final coding delimits the body, and it may stand on a later header line: "gzip"
      // followed by "chunked" gives chunked.
      ForEachListElement(value, [&](std::string_view element) { last = element; });
    }
    if (EqualsIgnoreCase(last, "chunked")) {
      framing_ = HttpBodyFraming::kChunked;
    } else {
      framing_ = HttpBodyFraming::kUntilClose;
      keep_alive_ = false;
    }
    // Both framings announced: the coding wins, and the connection is not
    // trusted for another exchange.
    if (!lengths.empty()) keep_alive_ = false;
  } else if (!lengths.empty()) {
    bool first = true;
    for (std::string_view value : lengths) {
      size_t elements = 0;
      ForEachListElement(value, [&](std::string_view element) {
        ++elements;
        const uint64_t length = ParseContentLength(element);
        // Repeated lengths are accepted when they agree: "5, 5" is 5, while "5, 6" is refused
        // because the end of the body would be in doubt.
        if (!first && length != content_length_) Fail(TransferError::kInvalidContentLength);
        content_length_ = length;
        first = false;
      });
      // A header that is there but empty, or holds only commas, is refused instead of being read
      // as no length.
      if (elements == 0) Fail(TransferError::kInvalidContentLength);
    }
    framing_ = HttpBodyFraming::kLength;
  } else {
    framing_ = HttpBodyFraming::kUntilClose;
    keep_alive_ = false;
  }

  switch (framing_) {
    case HttpBodyFraming::kNone:
      state_ = State::kDone;
      break;
    case HttpBodyFraming::kLength:
      remaining_ = content_length_;
      // A length of 0 has to finish here: the body state is left only when a byte arrives, and
      // none would come.
      state_ = remaining_ == 0 ? State::kDone : State::kLengthBody;
      break;
    case HttpBodyFraming::kChunked:
      state_ = State::kChunkSize;
      break;
    case HttpBodyFraming::kUntilClose:
      state_ = State::kUntilCloseBody;
      break;
  }
}

void HttpResponseParser::OnChunkSizeLine() {
  // chunk-size [BWS] [";" chunk-ext]
  size_t digits = 0;
  uint64_t size = 0;
  while (digits < line_.size() && HexValue(line_[digits]) >= 0) {
    // Counts leading zeros too, so the number cannot be drawn out with them.
    if (digits == kMaxChunkSizeDigits) Fail(TransferError::kChunkSizeTooLarge);
    // "1A;name=x" is read as 1 * 16 + 10 = 26; what follows the ";" is ignored.
    size = size * 16 + static_cast<uint64_t>(HexValue(line_[digits]));
    ++digits;
  }
  if (digits == 0) Fail(TransferError::kInvalidChunkSize);
  if (size > kMaxBodySize) Fail(TransferError::kChunkSizeTooLarge);
  const std::string_view rest = TrimBlanks(std::string_view(line_).substr(digits));
  if (!rest.empty() && rest.front() != ';') Fail(TransferError::kInvalidChunkSize);
  // A chunk of size 0 ends the data. Trailer lines may follow, up to an empty line.
  if (size == 0) {
    state_ = State::kTrailerLine;
  } else {
    remaining_ = size;
    state_ = State::kChunkData;
  }
}

// Once an error is set it stays, and all data is reported as used, so a caller that loops over its
// buffer comes to an end.
size_t HttpResponseParser::Feed(std::string_view data, const BodySink& body) {
  if (error_ != TransferError::kNone) return data.size();
  try {
    return FeedOrRefuse(data, body);
  } catch (const ResponseRefused& refused) {
    error_ = refused.error;
    return data.size();
  }
}

size_t HttpResponseParser::FeedOrRefuse(std::string_view data, const BodySink& body) {
  size_t pos = 0;
  while (pos < data.size()) {
    switch (state_) {
      case State::kStatusLine: {
        const size_t start = pos;
        const bool whole = TakeLine(data, pos, kMaxHttpLineBytes, TransferError::kStatusLineTooLong);
        CountHeadBytes(pos - start);
        if (!whole) break;
        // Empty lines before a status line are tolerated (and counted).
        if (!line_.empty()) {
          OnStatusLine();
          state_ = State::kHeaderLine;
        }
        line_.clear();
        break;
      }
      case State::kHeaderLine: {
        const size_t start = pos;
        const bool whole = TakeLine(data, pos, kMaxHttpLineBytes, TransferError::kHeaderLineTooLong);
        CountHeadBytes(pos - start);
        if (!whole) break;
        if (line_.empty()) {
          FinishHead();
          // Hands control back between head and body, so the caller can look at the head before
          // body gets its first byte. After an interim response the loop goes on with the next
          // status line.
          if (HeadComplete()) return pos;
        } else {
          OnHeaderLine();
        }
        line_.clear();
        break;
      }
      case State::kLengthBody:
      case State::kChunkData: {
        // The minimum is taken in 64 bits and only then narrowed, so a remaining_ larger than
        // size_t is not cut short. The result never exceeds what data still holds.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size() - pos));
        // Passes on a view of the caller's data, without a copy and without a trace of the chunk
        // borders; one chunk may arrive in several pieces.
        body(data.substr(pos, n));
        pos += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          if (state_ == State::kLengthBody) {
            state_ = State::kDone;
            return pos;
          }
          // The line end after the data is still due, and it may come with a later Feed.
          state_ = State::kChunkDataEnd;
        }
        break;
      }
      case State::kChunkSize: {
        if (!TakeLine(data, pos, kMaxHttpLineBytes, TransferError::kInvalidChunkSize)) break;
        OnChunkSizeLine();
        line_.clear();
        break;
      }
      case State::kChunkDataEnd: {
        // Nothing but the line end may follow a chunk's data.
        if (!TakeLine(data, pos, 0, TransferError::kInvalidChunkedBody)) break;
        // line_ needs no clearing here, since a limit of 0 lets only an empty line through.
        state_ = State::kChunkSize;
        break;
      }
      case State::kTrailerLine: {
        const size_t start = pos;
        const bool whole = TakeLine(data, pos, kMaxHttpLineBytes, TransferError::kHeaderLineTooLong);
        CountHeadBytes(pos - start);
        if (!whole) break;
        // Has to be read before line_ is cleared.
        const bool last = line_.empty();
        line_.clear();
        if (last) {
          state_ = State::kDone;
          return pos;
        }
        OnTrailerLine();
        break;
      }
      case State::kUntilCloseBody:
        body(data.substr(pos));
        pos = data.size();
        break;
      case State::kDone:
        // Bytes after the end of the response are not consumed; the returned position tells the
        // caller that they are there.
        return pos;
    }
  }
  return pos;
}

// To be called when the connection has closed. Only a body that runs until the close is completed
// by that; in any other unfinished state the response was cut short, and the result is false.
bool HttpResponseParser::FeedEnd() {
  if (state_ == State::kUntilCloseBody) state_ = State::kDone;
  return state_ == State::kDone;
}

int ParseRetryAfterSeconds(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Nine digits reach at most 999999999, which fits an int, so the loop needs no overflow test.
  // The date form of Retry-After ends in -1 as well.
  if (value.empty() || value.size() > 9) return -1;
  int seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

// There is no default case, so a compiler can warn when a new framing is not handled; the last
// return serves values outside the enum.
const char* to_string(HttpBodyFraming framing) {
  switch (framing) {
    case HttpBodyFraming::kNone: return "none";
    case HttpBodyFraming::kLength: return "length";
    case HttpBodyFraming::kChunked: return "chunked";
    case HttpBodyFraming::kUntilClose: return "until-close";
  }
  return "?";
}

}  // namespace varnelo
