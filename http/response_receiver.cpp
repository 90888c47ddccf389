#include "http/response_receiver.h"

#include <string>
#include <utility>
#include <vector>

namespace varnelo {

ResponseReceiver::ResponseReceiver(HeadCallback on_head, BodyCallback on_body, PaceFloor pace,
                                   Clock::time_point start)
    : on_head_(std::move(on_head)), on_body_(std::move(on_body)), pace_(pace, start) {}

ResponseReceiver::Step ResponseReceiver::Feed(std::string_view data, Clock::time_point now) {
  // Before the head is known nothing reaches the sink; afterwards only the
  // body of a success does, until the sink says stop.
  const HttpResponseParser::BodySink forward = [&](std::string_view body) {
    if (body.empty()) return;
    if (!success_) {
      refused_body_ += body.size();
      own_bytes_ += body.size();
    } else if (!stopped_ && !on_body_(body)) {
      stopped_ = true;
    }
  };
  while (!data.empty() && !parser_.MessageComplete()) {
    const bool had_head = parser_.HeadComplete();
    const size_t used = parser_.Feed(data, forward);
    if (!had_head) own_bytes_ += used;
    data.remove_prefix(used);
    if (parser_.error() != TransferError::kNone) return Failed(parser_.error());
    if (stopped_) return Failed(TransferError::kStoppedByReceiver);
    if (!had_head && parser_.HeadComplete()) {
      const HttpResponseHead& head = parser_.head();
      success_ = head.status >= 200 && head.status <= 299;
      const std::optional<uint64_t> length =
          parser_.framing() == HttpBodyFraming::kLength
              ? std::optional<uint64_t>(parser_.content_length())
              : std::nullopt;
      if (!on_head_(head, length)) return Failed(TransferError::kStoppedByReceiver);
    }
    if (!success_ && parser_.HeadComplete() && refused_body_ > kMaxRefusedBodyBytes) {
      return Answered(false);
    }
  }
  // Bytes after the end of the answer were not asked for.
  if (!data.empty()) leftover_ = true;
  if (parser_.MessageComplete()) return Answered(true);
  // What the client reads for itself keeps the floor while it is incomplete;
  // a head or an error page that has just come whole is never judged, however
  // small it is.
  if ((!parser_.HeadComplete() || !success_) && !pace_.Keeps(own_bytes_, now)) {
    if (!parser_.HeadComplete()) return Failed(TransferError::kTooSlow);
    return Answered(false);
  }
  return Step::kMore;
}

ResponseReceiver::Step ResponseReceiver::FeedEnd() {
  if (parser_.FeedEnd()) return Answered(true);
  // A refused answer stays refused for its status, however its body ended;
  // anything else cut short is the server's close.
  if (parser_.HeadComplete() && !success_) return Answered(false);
  return Failed(TransferError::kConnectionClosed);
}

ResponseReceiver::Step ResponseReceiver::Answered(bool whole) {
  keep_ = whole && !leftover_ && parser_.MessageComplete() && parser_.KeepAlive();
  failure_ = {};
  if (success_) return Step::kAnswered;
  const HttpResponseHead& head = parser_.head();
  failure_.error = TransferError::kStatus;
  failure_.status_line = Latin1ToText(head.status_line);
  failure_.status = head.status;
  const std::vector<std::string_view> retry_after = head.Values("Retry-After");
  if (!retry_after.empty()) failure_.retry_after_seconds = ParseRetryAfterSeconds(retry_after.front());
  return Step::kAnswered;
}

ResponseReceiver::Step ResponseReceiver::Failed(TransferError error) {
  keep_ = false;
  failure_ = {};
  failure_.error = error;
  return Step::kFailed;
}

}  // namespace varnelo
