/*
 * Fetches several byte ranges of one resource with a single GET and reports how far each range
 * came. A RangeAnswerReader does the work in between: the client hands it the response head and
 * the body, and it feeds the sink. Afterwards the reader's verdict is weighed before the client's,
 * since the reader can end a transfer itself.
 */
#include "ranges/range_fetch.h"

#include <optional>
#include <string>

#include "format/repository_contract.h"
#include "http/http_message.h"
#include "ranges/range_answer.h"

namespace varnelo {

RangeFetchResult FetchRanges(HttpClient& client, std::string_view remote_name,
                             std::span<const ByteRange> ranges, RangeSink& sink,
                             const FetchLimits& limits, FetchEvents* events) {
  RangeFetchResult result;
  // One zero per range from the start, so a request refused below still returns a count for each.
  result.received.assign(ranges.size(), 0);
  std::optional<std::string> value =
      AscendingAndDisjoint(ranges) ? RangeHeaderValue(ranges) : std::nullopt;
  if (!value) {
    result.fetch.error = FetchError::kTransfer;
    result.fetch.transfer.error = TransferError::kInvalidRequest;
    return result;
  }
  RangeRequest request;
  request.byte_ranges = std::move(*value);
  std::string target(contract::kRepositoryBasePath);
  target += remote_name;

  RangeAnswerReader reader(ranges, sink, limits, events);
  client.SetStop(limits.stop);
  client.SetPace(limits.pace());
  TransferFailure transfer = client.Get(
      target, [&](std::string_view data) { return reader.OnBody(data); },
      [&](const HttpResponseHead& head, std::optional<uint64_t> length) {
        return reader.OnHead(head, length);
      },
      &request);
  if (transfer.ok()) reader.OnEnd();
  result.answer = reader.answer();
  result.received = reader.received();
  // Every range was complete before the body ended: breaking off was intended, so whatever
  // `transfer` says is no error.
  if (reader.finished_early()) return result;
  if (reader.stopped_for() != FetchError::kNone) {
    result.fetch.error = reader.stopped_for();
  } else if (!transfer.ok() && limits.stop.stop_requested()) {
    // The stop ended a wait for the server, before any byte came to stop on.
    result.fetch.error = FetchError::kCancelled;
  } else if (!transfer.ok()) {
    result.fetch.error = FetchError::kTransfer;
    result.fetch.transfer = std::move(transfer);
  }
  return result;
}

}  // namespace varnelo
