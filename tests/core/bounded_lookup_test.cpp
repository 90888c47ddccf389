// A lookup waited for until its deadline or a stop, on a thread of its own:
// a table of lookups that answer at once, block, or throw, against
// deadlines and stops. A blocking lookup would take a minute; every wait
// must end long before that (the bound on the wait is generous, not a
// measure of speed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "proxy/bounded_lookup.h"
#include "tests/core/slow_call.h"

namespace varnelo {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kMinute{60000};
// Far below the blocking lookup's minute, far above any wait's own cost.
constexpr auto kEndsLongBefore = std::chrono::seconds(5);

TEST(BoundedLookup, EndsByAnswerDeadlineOrStop) {
  enum class Does { kAnswer, kBlock, kThrow };
  const struct {
    const char* name;
    Does does;
    std::optional<milliseconds> bound;  // deadline after the start; none: no deadline
    std::optional<milliseconds> stop_after;
    bool stop_before = false;
    LookupEnd end;
    bool runs = true;
  } cases[] = {
      {"answers within its bound", Does::kAnswer, milliseconds(30000), {}, false,
       LookupEnd::kAnswered},
      {"answers without a bound", Does::kAnswer, {}, {}, false, LookupEnd::kAnswered},
      {"blocks past its bound", Does::kBlock, milliseconds(50), {}, false,
       LookupEnd::kPastDeadline},
      {"blocks until a stop", Does::kBlock, {}, milliseconds(50), false, LookupEnd::kStopped},
      {"a stop before the bound", Does::kBlock, milliseconds(30000), milliseconds(50), false,
       LookupEnd::kStopped},
      {"throws", Does::kThrow, milliseconds(30000), {}, false, LookupEnd::kFailed},
      {"stopped before the start", Does::kAnswer, milliseconds(30000), {}, true,
       LookupEnd::kStopped, false},
      {"bound spent before the start", Does::kAnswer, milliseconds(-1), {}, false,
       LookupEnd::kPastDeadline, false},
  };
  std::stop_source release;
  for (const auto& c : cases) {
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    const Does does = c.does;
    std::function<int()> lookup = [ran, does, release = release.get_token()] {
      ran->store(true);
      if (does == Does::kThrow) throw std::runtime_error("no answer");
      if (does == Does::kBlock) test::BlockUnlessReleased(release, kMinute);
      return 7;
    };
    std::stop_source stop;
    if (c.stop_before) stop.request_stop();
    std::jthread stopper;
    if (c.stop_after) {
      stopper = std::jthread([&stop, after = *c.stop_after] {
        std::this_thread::sleep_for(after);
        stop.request_stop();
      });
    }
    const auto start = LookupClock::now();
    std::optional<LookupClock::time_point> deadline;
    if (c.bound) deadline = start + *c.bound;
    const LookupOutcome<int> outcome = LookUpBounded(lookup, stop.get_token(), deadline);
    const auto waited = LookupClock::now() - start;
    EXPECT_EQ(outcome.end, c.end) << c.name;
    EXPECT_EQ(outcome.answer, c.end == LookupEnd::kAnswered ? std::optional<int>(7) : std::nullopt)
        << c.name;
    EXPECT_LT(waited, kEndsLongBefore) << c.name;
    if (!c.runs) {
      EXPECT_FALSE(ran->load()) << c.name;
    }
  }
  release.request_stop();
}

}  // namespace
}  // namespace varnelo
