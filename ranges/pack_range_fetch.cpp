/*
 * Requests a pack's wanted ranges from one host, turn by turn. Each turn asks next_ranges what is
 * still wanted, then sink for a receiver, and hands both to FetchRanges. A good answer that left
 * ranges missing and a passing failure draw on the same retry count, but only the failure waits
 * first.
 */
#include "ranges/pack_range_fetch.h"

#include <cstdint>

#include "transport/retry_policy.h"

namespace varnelo {

RangeFetchResult FetchPackRanges(ResilientFetcher& fetcher, std::string_view remote_name,
                                 const std::function<std::vector<ByteRange>()>& next_ranges,
                                 const std::function<RangeSink&()>& sink,
                                 const FetchLimits& limits) {
  RangeFetchResult last;
  HttpClient* const client = fetcher.FirstUsableClient();
  if (client == nullptr) {
    last.fetch.error = FetchError::kTransfer;
    last.fetch.transfer.error = TransferError::kInvalidRequest;
    return last;
  }
  unsigned retries = 0;
  for (;;) {
    const std::vector<ByteRange> ranges = next_ranges();
    // Nothing wanted before the first try gives a default result without any request.
    if (ranges.empty()) return last;
    last = FetchRanges(*client, remote_name, ranges, sink(), limits);
    if (last.answer == RangeAnswer::kWholeResource) return last;
    uint64_t brought = 0;
    for (uint64_t bytes : last.received) brought += bytes;
    if (last.fetch.ok()) {
      // A server may answer fewer ranges than asked; the rest are asked
      // again while answers bring something.
      if (brought == 0 || retries >= limits.retry.retries) return last;
      ++retries;
      continue;
    }
    if (last.fetch.error == FetchError::kCancelled) return last;
    const RetryVerdict verdict = VerdictForFetch(last.fetch.error, last.fetch.transfer, false);
    if (verdict != RetryVerdict::kRetry || retries >= limits.retry.retries) return last;
    // Counted before the delay is drawn, so the first retry draws with 1.
    ++retries;
    const uint32_t delay =
        fetcher.DrawRetryDelay(limits.retry, retries, last.fetch.transfer.retry_after_seconds);
    if (!WaitUnlessStopped(delay, limits.stop)) {
      // A stop during the wait replaces the failure; answer and received stay those of the last
      // try.
      last.fetch = FetchResult{};
      last.fetch.error = FetchError::kCancelled;
      return last;
    }
  }
}

}  // namespace varnelo
