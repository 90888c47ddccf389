// HTTP/1.1 messages as bytes: the GET request the client sends, and a reader
// for the response that takes bytes as they arrive and hands out the body
// without holding it. No I/O here; the client owns the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "http/transfer_failure.h"

namespace varnelo {

// The fixed header values of every request.
inline constexpr std::string_view kHttpAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr std::string_view kHttpUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// Limits on what a response may make the client hold. Every line of the head
// (the status line, each header line, each trailer line) and every chunk-size
// line is bounded on its own; the heads of one exchange (interim responses and
// trailers included) are bounded in bytes and in lines.
inline constexpr size_t kMaxHttpLineBytes = 64 * 1024;
inline constexpr size_t kMaxHttpHeadBytes = 100 * 1024;
inline constexpr size_t kMaxHttpHeaderLines = 1000;
// A chunk size has at most this many hex digits and stays below 2^63.
inline constexpr size_t kMaxChunkSizeDigits = 16;

// The exact bytes of the GET request for `target` (an absolute path such as
// "/upload/ZOLMAR/7z.dll"): request line, Host, Accept, User-Agent, then Cookie
// only when `cookie` is not empty, then the lines of `range` when it is
// given (a resumed transfer: "Range: bytes=N-" and, with a validator,
// "If-Range"; a list of ranges: "Range: " and its value), each line ending
// in CR LF, and the empty line. Nothing (the client reports kInvalidRequest)
// when the target, the host, the validator or the list's value holds a byte
// that would change the request's form (controls, non-ASCII; blanks too, but
// in the validator).
struct RangeRequest {
  uint64_t first_byte = 0;
  std::string if_range;  // an ETag or an HTTP date; empty: no If-Range
  // When not empty, the whole Range value (RangeHeaderValue of
  // byte_ranges.h, "bytes=0-99,200-299") in place of "bytes=first_byte-".
  std::string byte_ranges{};
};
// A request sent to a proxy: the request line names the whole URL
// ("GET http://host:port/path HTTP/1.1", RFC 7230's absolute form; Host as
// ever), and "Proxy-Authorization" follows User-Agent when `authorization`
// (its value: "Negotiate ...", "NTLM ...") is not empty.
struct ProxyForm {
  std::string authorization{};
};
std::optional<std::string> BuildGetRequest(std::string_view host_header, std::string_view target,
                                           std::string_view cookie,
                                           const RangeRequest* range = nullptr,
                                           const ProxyForm* proxy = nullptr);

// "Content-Range: bytes FIRST-LAST/TOTAL" of a 206 answer; nothing when the
// value has another form (a "*" total included).
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t total = 0;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

// Bytes as received, each byte one character (ISO 8859-1), so that a status
// line shows exactly what the server sent.
std::u16string Latin1ToText(std::string_view bytes);

struct HttpHeader {
  std::string name;
  std::string value;  // without surrounding blanks; folded lines joined by a blank
};

struct HttpResponseHead {
  std::string status_line;  // as received, without its line end
  int version_major = 0;
  int version_minor = 0;
  int status = 0;
  std::vector<HttpHeader> headers;

  // Every value of the header `name` (compared case-insensitively), in order.
  std::vector<std::string_view> Values(std::string_view name) const;
};

// How the body of a final response is delimited.
enum class HttpBodyFraming {
  kNone,        // 101, 204, 304: no body at all
  kLength,      // Content-Length
  kChunked,     // chunked transfer coding, ending with the last chunk and trailers
  kUntilClose,  // the server closes the connection at the end
};

const char* to_string(HttpBodyFraming framing);

// Reads one response, interim 1xx responses before it skipped. Bytes go in as
// they arrive; the parser consumes what it can and stops at two points: right
// after the final head (so that the caller can look at it before any body
// byte is handed out), and at the end of the message.
//
// A response the parser refuses (a limit passed, a malformed line) sets
// error(); from then on Feed consumes and ignores everything.
class HttpResponseParser {
 public:
  using BodySink = std::function<void(std::string_view)>;

  // Consumes bytes from the front of `data` and returns how many. Body bytes
  // go to `body` in order. Returns less than data.size() only when the final
  // head or the message has just been completed.
  size_t Feed(std::string_view data, const BodySink& body);
  // Why the response was refused; kNone while it is being read well.
  TransferError error() const { return error_; }

  // The server closed its side. True when the message is complete with that
  // (a body that runs until close ends here); false when it was cut short.
  bool FeedEnd();

  bool HeadComplete() const { return state_ > State::kHeaderLine; }
  bool MessageComplete() const { return state_ == State::kDone; }

  // The final head; valid once HeadComplete().
  const HttpResponseHead& head() const { return head_; }
  HttpBodyFraming framing() const { return framing_; }
  // Announced Content-Length, for kLength framing.
  uint64_t content_length() const { return content_length_; }
  // Once the message is complete: the connection may carry another exchange.
  // False for "Connection: close" or "Proxy-Connection: close", for an
  // HTTP/1.0 response without "keep-alive", for a body that ran until close,
  // for a switch of protocols and for a framing that is not trusted.
  bool KeepAlive() const { return keep_alive_; }

 private:
  enum class State {
    kStatusLine,
    kHeaderLine,
    kLengthBody,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailerLine,
    kUntilCloseBody,
    kDone,
  };

  // Appends bytes to line_ up to and including LF. True when a whole line is
  // in line_ (its LF and one CR before it removed). Refuses with `too_long` when the
  // line would pass `limit` bytes without its end.
  size_t FeedOrRefuse(std::string_view data, const BodySink& body);
  bool TakeLine(std::string_view data, size_t& pos, size_t limit, TransferError too_long);
  void CountHeadBytes(size_t bytes);
  void OnStatusLine();
  void OnHeaderLine();
  void OnTrailerLine();
  void FinishHead();
  void OnChunkSizeLine();

  State state_ = State::kStatusLine;
  std::string line_;
  HttpResponseHead head_;
  HttpBodyFraming framing_ = HttpBodyFraming::kNone;
  uint64_t content_length_ = 0;
  uint64_t remaining_ = 0;  // of the Content-Length body or of the current chunk
  size_t head_bytes_ = 0;
  size_t head_lines_ = 0;
  bool keep_alive_ = false;
  TransferError error_ = TransferError::kNone;
};

// ASCII case-insensitive comparison, for header names and tokens.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The delta-seconds form of a Retry-After value ("120"), or -1 (absent,
// an HTTP date, anything else: the schedule's own delay applies).
int ParseRetryAfterSeconds(std::string_view value);

}  // namespace varnelo
