// What the run's window hears of the fetch: each resource's bytes added to
// the run's, the sizes announced so far, the checks and the waits before
// retries, with the list's entry count.
#include "update/fetching/fetch_activity.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace varnelo {
namespace {

class RecordingObserver final : public UpdateObserver {
 public:
  void OnRunStarted(int) override {}
  void OnEntryDone(int) override {}
  void OnRunCompleted(int) override {}
  void OnRunFailed(const RunFailure&) override {}
  void OnFetchActivity(const FetchActivity& activity) override { heard.push_back(activity); }

  const FetchActivity& last() const { return heard.back(); }
  std::vector<FetchActivity> heard;
};

TEST(FetchActivity, ResourcesAtOnceAddUpToTheRunsBytes) {
  RecordingObserver observer;
  FetchActivityReporter reporter(observer);
  reporter.SetEntryCount(3);
  {
    FetchActivityReporter::Resource first(reporter, 0, L"a.dll");
    FetchActivityReporter::Resource second(reporter, 1, L"b.dll");
    // Each step: which resource reports, its bytes and announced size, and
    // what the run has then: bytes, and bytes plus what is still announced.
    const struct {
      bool first;
      uint64_t bytes;
      std::optional<uint64_t> total;
      uint64_t run_bytes;
      uint64_t run_known_total;
    } steps[] = {
        {true, 0, 100, 0, 100},      // announced before any byte
        {true, 40, 100, 40, 100},
        {false, 10, std::nullopt, 50, 110},  // no size: its bytes are all that is known
        {false, 30, 50, 70, 150},
        {true, 100, 100, 130, 150},
        {false, 60, 50, 160, 160},   // more than announced: the bytes count
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(std::to_string(step.bytes));
      (step.first ? first : second).OnFetchProgress(step.bytes, step.total);
      const FetchActivity& activity = observer.last();
      EXPECT_EQ(activity.phase, FetchPhase::kFetching);
      EXPECT_EQ(activity.entry, step.first ? 0 : 1);
      EXPECT_EQ(activity.relative_path, step.first ? L"a.dll" : L"b.dll");
      EXPECT_EQ(activity.entry_count, 3);
      EXPECT_EQ(activity.run_bytes, step.run_bytes);
      EXPECT_EQ(activity.run_known_total, step.run_known_total);
    }
  }
  // Both ended: their bytes stay the run's, and the next resource adds to them.
  FetchActivityReporter::Resource third(reporter, 2, L"c.dll");
  third.OnFetchProgress(5, 20);
  EXPECT_EQ(observer.last().run_bytes, 165u);
  EXPECT_EQ(observer.last().run_known_total, 180u);
}

TEST(FetchActivity, AResourceCutShortLeavesOnlyItsBytes) {
  RecordingObserver observer;
  FetchActivityReporter reporter(observer);
  {
    FetchActivityReporter::Resource cut(reporter, 0, L"a.dll");
    cut.OnFetchProgress(30, 1000);
    EXPECT_EQ(observer.last().run_known_total, 1000u);
  }
  reporter.Checking(1);
  EXPECT_EQ(observer.last().phase, FetchPhase::kChecking);
  EXPECT_EQ(observer.last().entry, 1);
  EXPECT_EQ(observer.last().run_bytes, 30u);
  EXPECT_EQ(observer.last().run_known_total, 30u);
}

TEST(FetchActivity, AWaitBeforeARetryIsToldWithItsNumberAndDelay) {
  RecordingObserver observer;
  FetchActivityReporter reporter(observer);
  reporter.SetEntryCount(9);
  FetchActivityReporter::Resource resource(reporter, 4, L"d\\e.dat");
  resource.OnFetchProgress(12, 40);
  resource.OnRetryWaiting(2, 1500);
  const FetchActivity& activity = observer.last();
  EXPECT_EQ(activity.phase, FetchPhase::kWaitingToRetry);
  EXPECT_EQ(activity.entry, 4);
  EXPECT_EQ(activity.entry_count, 9);
  EXPECT_EQ(activity.relative_path, L"d\\e.dat");
  EXPECT_EQ(activity.retry, 2u);
  EXPECT_EQ(activity.retry_delay_ms, 1500u);
  EXPECT_EQ(activity.run_bytes, 12u);
  EXPECT_EQ(activity.run_known_total, 40u);
}

}  // namespace
}  // namespace varnelo
