// The one slow-transfer floor that the client's own reads, a fetch's body
// and a range answer's body all keep: judged per whole window, never before
// a window ends, against the bytes of that window alone.
#include "http/transfer_pace.h"

#include <gtest/gtest.h>

#include <chrono>

namespace varnelo {
namespace {

using std::chrono::milliseconds;

TEST(TransferPace, EachWholeWindowMustBringTheFloor) {
  // 1 s windows at 100 bytes per second. Each step: when (ms after the
  // start), the bytes counted since the start, and the verdict.
  const TransferPace::Clock::time_point start{};
  TransferPace pace({1000, 100}, start);
  const struct {
    long long at_ms;
    uint64_t bytes;
    bool keeps;
  } steps[] = {
      {0, 0, true},
      {999, 0, true},      // a window not over yet is never judged
      {1000, 100, true},   // the floor exactly: a new window starts here
      {1500, 100, true},
      {2000, 199, false},  // 99 in this window: below the floor
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_ms);
    EXPECT_EQ(pace.Keeps(step.bytes, start + milliseconds(step.at_ms)), step.keeps);
  }

  // A window longer than asked for is judged over its whole length, and the
  // bytes before it do not count for it.
  TransferPace late({1000, 100}, start);
  EXPECT_TRUE(late.Keeps(5000, start + milliseconds(1000)));
  EXPECT_FALSE(late.Keeps(5000 + 249, start + milliseconds(3500)));
  TransferPace steady({1000, 100}, start);
  EXPECT_TRUE(steady.Keeps(250, start + milliseconds(2500)));
}

}  // namespace
}  // namespace varnelo
