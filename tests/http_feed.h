// Feeding a response reader the way a connection does: the bytes cut into
// network reads of a chosen size. Shared by the reader's tests and its fuzz
// target, which compare the outcome of different cuttings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "http/http_message.h"

namespace varnelo::test {

struct FeedResult {
  size_t consumed = 0;  // bytes the reader took; fewer than given: bytes after the message
  std::string fault;    // the first broken contract of Feed; empty when none
};

// Feeds `bytes` to `parser` in reads of `piece` bytes (0: all at once) until
// the message is complete or the bytes run out; the server's close is left to
// the caller. Body bytes go to `on_body`; `on_head` is called once, when the
// head completes. Checks Feed's contracts: it never takes more than it was
// given, delivers no body byte before the head and no empty piece, and stops
// right after the final head. A refused response shows in the parser's error().
template <typename OnBody, typename OnHead>
FeedResult FeedInReads(HttpResponseParser& parser, std::string_view bytes, size_t piece,
                       OnBody&& on_body, OnHead&& on_head) {
  FeedResult result;
  bool body_seen = false;
  size_t pos = 0;
  while (pos < bytes.size() && !parser.MessageComplete()) {
    const size_t n = piece == 0 ? bytes.size() - pos : std::min(piece, bytes.size() - pos);
    std::string_view data = bytes.substr(pos, n);
    pos += n;
    while (!data.empty() && !parser.MessageComplete()) {
      const bool had_head = parser.HeadComplete();
      const size_t used = parser.Feed(data, [&](std::string_view body) {
        if (!parser.HeadComplete() && result.fault.empty()) result.fault = "body before head";
        if (body.empty() && result.fault.empty()) result.fault = "empty body piece";
        body_seen = true;
        on_body(body);
      });
      if (used > data.size()) {
        if (result.fault.empty()) result.fault = "took more than given";
        return result;
      }
      data.remove_prefix(used);
      result.consumed += used;
      if (!had_head && parser.HeadComplete()) {
        if (body_seen && result.fault.empty()) result.fault = "body with the head's bytes";
        on_head(parser.head());
      }
    }
  }
  return result;
}

}  // namespace varnelo::test
