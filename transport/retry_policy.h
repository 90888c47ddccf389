// When a failed fetch is tried again, on which host, and after how long.
// Platform-free: the verdicts and the delays are pure functions of what
// failed, so that the whole table is checked natively.
#pragma once

#include <cstdint>

#include "http/transfer_failure.h"
#include "transport/fetch_failure.h"

namespace varnelo {

// What to do after one attempt at a resource on one host failed.
enum class RetryVerdict {
  // The link or the server may recover (a refused or reset connection, a
  // time-out, a body cut short, 408, 429, 5xx): the same host again after a
  // delay, up to RetrySchedule::retries times, then the next host.
  kRetry,
  // This host will not do better soon (too slow, a response that breaks
  // HTTP's rules): the next host at once.
  kNextHost,
  // No host will do better (404 and the other refusals, a request that
  // cannot be sent): the run says it at once.
  kFinal,
};

const char* to_string(RetryVerdict verdict);

RetryVerdict VerdictFor(const TransferFailure& failure);

// What a failed try of a fetch calls for: its `error`, and for kTransfer the
// client's `transfer`. A too slow body gives way to the next host; an answer
// that is not the range asked for is tried again, as is a resumed request
// refused with 416 (from the start); the local side's failures and a stop
// are final.
RetryVerdict VerdictForFetch(FetchError error, const TransferFailure& transfer, bool resumed);

// The delays between the tries of one resource on one host: about
// first_delay_ms, then doubling (1, 2, 4, 8 s by default), each drawn within
// +-jitter_percent so that many installers that lost the same server do not
// come back in step. A server's Retry-After takes the place of the drawn
// delay, bounded by retry_after_cap_ms. Every delay is scaled by
// scale_per_mille thousandths (tests run the same schedule in milliseconds).
struct RetrySchedule {
  unsigned retries = 4;
  uint32_t first_delay_ms = 1000;
  unsigned jitter_percent = 20;
  uint32_t retry_after_cap_ms = 60000;
  uint32_t scale_per_mille = 1000;
};

// The delay before retry number `retry` (1 for the first) in milliseconds.
// `retry_after_seconds` is the server's Retry-After (-1 when none);
// `random` is a value in [0, 1) that draws the jitter.
uint32_t RetryDelayMs(const RetrySchedule& schedule, unsigned retry, int retry_after_seconds,
                      double random);

}  // namespace varnelo
