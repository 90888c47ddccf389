/*
 * Turns the failure of one attempt into a verdict and computes the wait before a retry.
 * VerdictForFetch judges the outer error first and hands ordinary transfer failures to VerdictFor,
 * while RetryDelayMs works on its own from the schedule. Nothing here keeps state or sleeps: the
 * caller counts the retries and supplies the random value.
 */
#include "transport/retry_policy.h"

#include <algorithm>

namespace varnelo {

// The switch has no default, so a compiler with switch warnings on can point out an enumerator
// left out; at run time such a value ends as kFinal.
RetryVerdict VerdictFor(const TransferFailure& failure) {
  switch (failure.error) {
    case TransferError::kStatus: {
      const int status = failure.status;
      if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
        return RetryVerdict::kRetry;
      }
      return RetryVerdict::kFinal;
    }
    case TransferError::kSocket:
    case TransferError::kConnectTimedOut:
    case TransferError::kReadTimedOut:
    case TransferError::kConnectionClosed:
      return RetryVerdict::kRetry;
    case TransferError::kStatusLineTooLong:
    case TransferError::kInvalidStatusLine:
    case TransferError::kHeaderLineTooLong:
    case TransferError::kInvalidHeaderLine:
    case TransferError::kHeadTooLarge:
    case TransferError::kTooManyHeaders:
    case TransferError::kInvalidContentLength:
    case TransferError::kInvalidChunkSize:
    case TransferError::kChunkSizeTooLarge:
    case TransferError::kInvalidChunkedBody:
    // As for a body below the floor: this host is not worth waiting for.
    case TransferError::kTooSlow:
      return RetryVerdict::kNextHost;
    case TransferError::kNone:
    case TransferError::kInvalidRequest:
    case TransferError::kStoppedByReceiver:
      break;
  }
  return RetryVerdict::kFinal;
}

RetryVerdict VerdictForFetch(FetchError error, const TransferFailure& transfer, bool resumed) {
  switch (error) {
    case FetchError::kTransfer:
      // VerdictFor would make 416 final like other 4xx codes, so the resumed case has to be picked
      // out before it is asked.
      if (resumed && transfer.error == TransferError::kStatus &&
          transfer.status == 416) {
        return RetryVerdict::kRetry;
      }
      return VerdictFor(transfer);
    case FetchError::kBadRange:
      return RetryVerdict::kRetry;
    case FetchError::kTooSlow:
      return RetryVerdict::kNextHost;
    case FetchError::kNone:
    case FetchError::kLocalFile:
    case FetchError::kDiskReserve:
    case FetchError::kTooLarge:
    case FetchError::kCancelled:
      break;
  }
  return RetryVerdict::kFinal;
}

uint32_t RetryDelayMs(const RetrySchedule& schedule, unsigned retry, int retry_after_seconds,
                      double random) {
  uint64_t delay_ms = 0;
  // Zero counts as an answer and gives no delay. Widening before the multiplication keeps large
  // values from overflowing an int; 120 s becomes 120000 ms, then 60000 under the default cap.
  if (retry_after_seconds >= 0) {
    delay_ms = std::min<uint64_t>(static_cast<uint64_t>(retry_after_seconds) * 1000,
                                  schedule.retry_after_cap_ms);
  } else {
    // Retry 0 is treated as 1. At most 20 doublings keep the shifted 32-bit delay below 2^52,
    // which a double holds exactly.
    const unsigned doublings = std::min(retry == 0 ? 0u : retry - 1, 20u);
    const uint64_t base = static_cast<uint64_t>(schedule.first_delay_ms) << doublings;
    const double spread = std::min(schedule.jitter_percent, 100u) / 100.0;
    // With 20 percent jitter the factor runs from 0.8 to 1.2, so the third retry, 1000 << 2 = 4000
    // ms, is drawn between 3200 and 4800. Bounding the spread at 1 keeps the factor from going
    // negative.
    const double factor = 1.0 - spread + 2.0 * spread * std::clamp(random, 0.0, 1.0);
    delay_ms = static_cast<uint64_t>(static_cast<double>(base) * factor);
    delay_ms = std::min<uint64_t>(delay_ms, schedule.retry_after_cap_ms);
  }
  // Multiplying before dividing keeps the precision: 4800 ms at scale 1 gives 4 ms, where dividing
  // first would lose up to 999 units before scaling.
  return static_cast<uint32_t>(delay_ms * schedule.scale_per_mille / 1000);
}

const char* to_string(RetryVerdict verdict) {
  switch (verdict) {
    case RetryVerdict::kRetry: return "retry";
    case RetryVerdict::kNextHost: return "next-host";
    case RetryVerdict::kFinal: return "final";
  }
  return "?";
}

}  // namespace varnelo
