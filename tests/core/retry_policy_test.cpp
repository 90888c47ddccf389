// Which failures are tried again, where, and after how long.
#include <gtest/gtest.h>

#include "transport/retry_policy.h"

namespace varnelo {
namespace {

// A retry_after of -1 stands for an answer without that header; 0 is a real value and means no
// wait.
TransferFailure Status(int status, int retry_after = -1) {
  TransferFailure failure;
  failure.error = TransferError::kStatus;
  failure.status = status;
  failure.retry_after_seconds = retry_after;
  return failure;
}

// A failure without an HTTP answer: status and Retry-After keep their defaults.
TransferFailure Error(TransferError error) {
  TransferFailure failure;
  failure.error = error;
  return failure;
}

// Server errors are retried from 500 up to 599, with 600 just outside, and so are 408 and 429. The
// other statuses listed are final. Dropped or timed-out connections are retried, while a malformed
// answer moves on to the next host.
TEST(RetryPolicy, Verdicts) {
  const struct {
    TransferFailure failure;
    RetryVerdict verdict;
  } cases[] = {
      {Status(503), RetryVerdict::kRetry},
      {Status(500), RetryVerdict::kRetry},
      {Status(599), RetryVerdict::kRetry},
      {Status(408), RetryVerdict::kRetry},
      {Status(429), RetryVerdict::kRetry},
      {Status(404), RetryVerdict::kFinal},
      {Status(403), RetryVerdict::kFinal},
      {Status(410), RetryVerdict::kFinal},
      {Status(416), RetryVerdict::kFinal},
      {Status(301), RetryVerdict::kFinal},
      {Status(600), RetryVerdict::kFinal},
      {Error(TransferError::kSocket), RetryVerdict::kRetry},
      {Error(TransferError::kConnectTimedOut), RetryVerdict::kRetry},
      {Error(TransferError::kReadTimedOut), RetryVerdict::kRetry},
      {Error(TransferError::kConnectionClosed), RetryVerdict::kRetry},
      {Error(TransferError::kInvalidStatusLine), RetryVerdict::kNextHost},
      {Error(TransferError::kInvalidChunkedBody), RetryVerdict::kNextHost},
      {Error(TransferError::kHeadTooLarge), RetryVerdict::kNextHost},
      {Error(TransferError::kInvalidRequest), RetryVerdict::kFinal},
      {Error(TransferError::kStoppedByReceiver), RetryVerdict::kFinal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.failure.error)) + " " +
                 std::to_string(c.failure.status));
    EXPECT_EQ(VerdictFor(c.failure), c.verdict);
  }
}

TEST(RetryPolicy, DelaysGrowWithJitterAndHonourRetryAfterUpToItsCap) {
  const RetrySchedule schedule;
  const struct {
    unsigned retry;
    int retry_after;
    double random;
    uint32_t delay_ms;
  } cases[] = {
      {1, -1, 0.5, 1000}, {2, -1, 0.5, 2000}, {3, -1, 0.5, 4000}, {4, -1, 0.5, 8000},
      {1, -1, 0.0, 800},  {1, -1, 0.999999, 1199}, {4, -1, 0.0, 6400},
      {1, 5, 0.0, 5000},  {3, 0, 0.7, 0},    {1, 60, 0.5, 60000}, {1, 3600, 0.5, 60000},
      {30, -1, 0.5, 60000},  // doublings never pass the cap, nor overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.retry) + " " + std::to_string(c.retry_after));
    EXPECT_EQ(RetryDelayMs(schedule, c.retry, c.retry_after, c.random), c.delay_ms);
  }
  RetrySchedule fast;
  // A thousandth of the normal delays: the fourth retry's 8000 ms becomes 8.
  fast.scale_per_mille = 1;
  EXPECT_EQ(RetryDelayMs(fast, 4, -1, 0.5), 8u);
  // The cap comes before the scale: 3600 s is cut to 60000 ms and then scaled to 60. Scaling first
  // would give 3600, which is under the cap.
  EXPECT_EQ(RetryDelayMs(fast, 1, 3600, 0.5), 60u);
}

TEST(RetryPolicy, FetchVerdicts) {
  // A fetch's own failures beside the client's: the local side and a stop
  // end the resource, a slow body moves on, a wrong range is asked again.
  const struct {
    FetchError error;
    // Set only in the kTransfer rows; the other errors leave it at its defaults.
    TransferFailure transfer;
    // Decides the verdict for 416, which is final for a fresh fetch but retried for a resumed one.
    // A 404 is final either way.
    bool resumed;
    // Slowness reported by the client inside kTransfer and slowness found by the fetch itself both
    // lead to the next host.
    RetryVerdict verdict;
  } cases[] = {
      {FetchError::kTransfer, Status(503), false, RetryVerdict::kRetry},
      {FetchError::kTransfer, Status(404), false, RetryVerdict::kFinal},
      {FetchError::kTransfer, Status(416), false, RetryVerdict::kFinal},
      {FetchError::kTransfer, Status(416), true, RetryVerdict::kRetry},
      {FetchError::kTransfer, Status(404), true, RetryVerdict::kFinal},
      {FetchError::kTransfer, Error(TransferError::kSocket), false, RetryVerdict::kRetry},
      {FetchError::kTransfer, Error(TransferError::kTooSlow), false, RetryVerdict::kNextHost},
      {FetchError::kBadRange, {}, true, RetryVerdict::kRetry},
      {FetchError::kBadRange, {}, false, RetryVerdict::kRetry},
      {FetchError::kTooSlow, {}, false, RetryVerdict::kNextHost},
      {FetchError::kLocalFile, {}, false, RetryVerdict::kFinal},
      {FetchError::kDiskReserve, {}, false, RetryVerdict::kFinal},
      {FetchError::kTooLarge, {}, false, RetryVerdict::kFinal},
      {FetchError::kCancelled, {}, false, RetryVerdict::kFinal},
      {FetchError::kNone, {}, false, RetryVerdict::kFinal},
  };
  for (const auto& c : cases) {
    // Both errors, the status and the resumed mark are needed to name a row, since several rows
    // differ in just one of them.
    SCOPED_TRACE(std::string(to_string(c.error)) + " " + to_string(c.transfer.error) + " " +
                 std::to_string(c.transfer.status) + (c.resumed ? " resumed" : ""));
    EXPECT_EQ(VerdictForFetch(c.error, c.transfer, c.resumed), c.verdict);
  }
}

}  // namespace
}  // namespace varnelo
