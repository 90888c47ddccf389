// Which failures are tried again, where, and after how long.
#include <gtest/gtest.h>

#include "transport/retry_policy.h"

namespace varnelo {
namespace {

TransferFailure Status(int status, int retry_after = -1) {
  TransferFailure failure;
  failure.error = TransferError::kStatus;
  failure.status = status;
  failure.retry_after_seconds = retry_after;
  return failure;
}

TransferFailure Error(TransferError error) {
  TransferFailure failure;
  failure.error = error;
  return failure;
}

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
  fast.scale_per_mille = 1;
  EXPECT_EQ(RetryDelayMs(fast, 4, -1, 0.5), 8u);
  EXPECT_EQ(RetryDelayMs(fast, 1, 3600, 0.5), 60u);
}

TEST(RetryPolicy, RetryAfterForms) {
  EXPECT_EQ(ParseRetryAfterSeconds("5"), 5);
  EXPECT_EQ(ParseRetryAfterSeconds(" 120 "), 120);
  EXPECT_EQ(ParseRetryAfterSeconds("0"), 0);
  EXPECT_EQ(ParseRetryAfterSeconds(""), -1);
  EXPECT_EQ(ParseRetryAfterSeconds("-1"), -1);
  EXPECT_EQ(ParseRetryAfterSeconds("1.5"), -1);
  EXPECT_EQ(ParseRetryAfterSeconds("Fri, 01 Mar 2024 12:00:00 GMT"), -1);
  EXPECT_EQ(ParseRetryAfterSeconds("9999999999"), -1);
}

}  // namespace
}  // namespace varnelo
