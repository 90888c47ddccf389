// Response reader and cookie jar against arbitrary server bytes. The first
// input byte picks how the rest is cut into network reads; the outcome must be
// the same as reading it whole, and nothing held may outgrow its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_cookies.h"
#include "http/http_message.h"
#include "tests/http_feed.h"

namespace {

using varnelo::HttpResponseParser;

struct Outcome {
  bool head = false;
  std::string status_line;
  std::string body;
  bool complete = false;
  bool keep_alive = false;
  size_t consumed = 0;
  varnelo::TransferError error = varnelo::TransferError::kNone;
  bool operator==(const Outcome&) const = default;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

Outcome Read(std::string_view bytes, size_t piece, varnelo::CookieJar* jar) {
  Outcome out;
  HttpResponseParser parser;
  {
    const varnelo::test::FeedResult fed = varnelo::test::FeedInReads(
        parser, bytes, piece, [&](std::string_view b) { out.body.append(b); },
        [&](const varnelo::HttpResponseHead& head) {
          Check(head.status >= 100 && head.status <= 999);
          Check(head.status_line.size() <= varnelo::kMaxHttpLineBytes);
          Check(head.headers.size() <= varnelo::kMaxHttpHeaderLines);
          if (jar != nullptr) {
            for (std::string_view value : head.Values("Set-Cookie")) {
              jar->Store(value, "/upload/ZOLMAR/x", 1700000000);
            }
          }
        });
    Check(fed.fault.empty());
    out.consumed = fed.consumed;
    out.complete = parser.error() == varnelo::TransferError::kNone &&
                   (parser.MessageComplete() || parser.FeedEnd());
    out.error = parser.error();
    // How far a refused stream got depends on its cutting.
    if (out.error != varnelo::TransferError::kNone) out.consumed = 0;
  }
  out.head = parser.HeadComplete();
  if (out.head) {
    out.status_line = parser.head().status_line;
    if (parser.framing() == varnelo::HttpBodyFraming::kLength) {
      Check(out.body.size() <= parser.content_length());
    }
  }
  if (out.complete) out.keep_alive = parser.KeepAlive();
  Check(out.body.size() <= bytes.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 17;  // 0: all at once
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  varnelo::CookieJar jar;
  const Outcome whole = Read(bytes, 0, &jar);
  Check(Read(bytes, piece, nullptr) == whole);
  Check(Read(bytes, 1, nullptr) == whole);

  Check(jar.size() <= varnelo::kMaxCookies);
  const std::string header = jar.HeaderFor("/upload/ZOLMAR/x", 1700000000);
  Check(header.size() <= varnelo::kMaxCookies * (varnelo::kMaxCookieBytes + 2));
  // Whatever the server set, the request stays well-formed.
  const std::optional<std::string> request =
      varnelo::BuildGetRequest("h", "/upload/ZOLMAR/x", header);
  Check(request && request->find("\r\n\r\n") == request->size() - 4);
  return 0;
}
