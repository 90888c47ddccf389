// The fetch side's threads over a fake source: entries handed out in list
// order whatever order the connections finish, a failure that ends the run
// after the entries before it, a stop that ends the waits, the bounds on
// running ahead, installed entries that pass through unfetched, and pack
// items that fall back to their entries' own archives.
#include "update/fetching/entry_fetch_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace varnelo {
namespace {

std::vector<ListEntry> Entries(size_t count) {
  std::vector<ListEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    entries.push_back({L"e" + std::to_wstring(i), L"00000000000000000000000000000000"});
  }
  return entries;
}

std::string OwnArchive(size_t index) { return "own " + std::to_string(index); }
std::string PackItemBytes(size_t index) { return "item " + std::to_string(index); }

// A source whose checks and fetches do what a test says, and count what they
// are asked for. Fetches of entries in `held` wait until released (or the
// fetch side stops); every fetch reports `archive_size` bytes.
class FakeSource final : public EntryFetchSource {
 public:
  struct Connection;

  // What an entry's check finds.
  std::map<size_t, FileStamp> installed;
  // Own archives that fail, and how.
  std::map<size_t, FetchError> failing;
  // Pack items that come damaged or not at all.
  std::set<size_t> damaged_items;
  bool ranges_refused = false;
  std::optional<FetchError> batch_failure;
  uint64_t archive_size = 10;
  // Called as a fetch of an entry's own archive begins (on its thread).
  std::function<void(size_t)> on_fetch_begins;

  InstalledCheckResult CheckInstalled(size_t index, const ListEntry&, std::stop_token) override {
    const auto found = installed.find(index);
    if (found == installed.end()) return InstalledCheckResult{false, std::nullopt, std::nullopt};
    return InstalledCheckResult{true, std::nullopt, found->second};
  }

  std::unique_ptr<EntryConnection> Connect() override;

  void Hold(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(index);
  }
  void Release(size_t index) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.erase(index);
    }
    changed_.notify_all();
  }
  // Waits until the fetches of `indexes` have begun.
  void WaitForFetchesOf(const std::set<size_t>& indexes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      for (size_t index : indexes) {
        if (begun_.count(index) == 0) return false;
      }
      return true;
    });
  }
  // Waits until the fetches of `indexes` have returned.
  void WaitForReturnOf(const std::set<size_t>& indexes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      for (size_t index : indexes) {
        if (std::find(returned_.begin(), returned_.end(), index) == returned_.end()) return false;
      }
      return true;
    });
  }
  size_t FetchesOf(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return begun_.count(index);
  }
  std::vector<size_t> returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }
  size_t batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }

 private:
  FetchResult FetchArchive(size_t index, FetchedResource& archive, const FetchLimits& limits,
                           FetchEvents* events) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      begun_.insert(index);
    }
    changed_.notify_all();
    if (on_fetch_begins) on_fetch_begins(index);
    if (events) events->OnFetchProgress(archive_size, archive_size);
    FetchResult result;
    {
      // Before the lock: a stop requested already runs the callback here.
      std::stop_callback wake(limits.stop, [this] {
        { std::lock_guard<std::mutex> inner(mutex_); }
        changed_.notify_all();
      });
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return held_.count(index) == 0 || limits.stop.stop_requested(); });
      if (held_.count(index) != 0) {
        result.error = FetchError::kCancelled;
      } else if (const auto fails = failing.find(index); fails != failing.end()) {
        result.error = fails->second;
      } else {
        archive.in_memory = true;
        archive.bytes = OwnArchive(index);
      }
      returned_.push_back(index);
    }
    changed_.notify_all();
    return result;
  }

  BatchOutcome FetchBatch(std::vector<BatchTarget>& targets,
                          const std::function<void(BatchTarget&)>& on_fetched) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++batches_;
    }
    BatchOutcome outcome;
    if (batch_failure) {
      FetchResult failed;
      failed.error = *batch_failure;
      outcome.failure = failed;
      return outcome;
    }
    outcome.ranges_refused = ranges_refused;
    if (ranges_refused) return outcome;
    for (BatchTarget& target : targets) {
      if (damaged_items.count(target.entry) != 0) continue;
      target.archive.in_memory = true;
      target.archive.bytes = PackItemBytes(target.entry);
      target.fetched = true;
      on_fetched(target);
    }
    return outcome;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<size_t> held_;
  std::multiset<size_t> begun_;
  std::vector<size_t> returned_;
  size_t batches_ = 0;
};

struct FakeSource::Connection final : EntryConnection {
  explicit Connection(FakeSource& owner) : source(owner) {}
  FetchResult FetchArchive(size_t index, const ListEntry&, FetchedResource& archive, uint64_t,
                           const FetchLimits& limits, FetchEvents* events) override {
    return source.FetchArchive(index, archive, limits, events);
  }
  BatchOutcome FetchBatch(std::string_view, const PackBatch&,
                          std::vector<BatchTarget>& targets, const FetchLimits&, FetchEvents*,
                          const std::function<void(BatchTarget&)>& on_fetched,
                          const std::function<MemoryLoan(uint64_t)>&) override {
    return source.FetchBatch(targets, on_fetched);
  }
  FakeSource& source;
};

std::unique_ptr<EntryConnection> FakeSource::Connect() {
  return std::make_unique<Connection>(*this);
}

EntryFetchThreadsSettings Settings(size_t connections, size_t max_entries = 0,
                                   uint64_t max_bytes = 64ull << 20) {
  EntryFetchThreadsSettings settings;
  settings.work_folder = L"work\\";
  settings.ahead.connections = connections;
  settings.ahead.max_entries = max_entries;
  settings.ahead.max_bytes = max_bytes;
  return settings;
}

TEST(EntryFetchThreads, EntriesAreHandedOutInListOrderWhateverOrderTheyFinish) {
  FakeSource source;
  for (size_t i = 0; i < 4; ++i) source.Hold(i);
  std::stop_source run_stop;
  EntryFetchThreads threads(source, Settings(4), Entries(4), run_stop.get_token());
  threads.Start(StartSystemThread);
  source.WaitForFetchesOf({0, 1, 2, 3});
  for (size_t i : {size_t{3}, size_t{1}, size_t{2}, size_t{0}}) {
    source.Release(i);
    source.WaitForReturnOf({i});
  }
  EXPECT_EQ(source.returned(), (std::vector<size_t>{3, 1, 2, 0}));
  for (size_t i = 0; i < 4; ++i) {
    const FetchedEntry entry = threads.Next();
    ASSERT_FALSE(entry.failure.has_value()) << to_string(*entry.failure);
    EXPECT_FALSE(entry.already_installed);
    EXPECT_EQ(entry.archive.bytes, OwnArchive(i));
    EXPECT_EQ(entry.archive.path, L"work\\archive-" + std::to_wstring(i) + L".7z");
  }
}

// Entry 2 fails once 0 and 1 are in: the run gets them, then the failure;
// with one connection, nothing after the failure is even asked for.
TEST(EntryFetchThreads, AFailureEndsTheRunAfterTheEntriesBeforeIt) {
  const struct {
    FetchError error;
    RunError run_error;
    size_t connections;
  } cases[] = {
      {FetchError::kTooSlow, RunError::kTooSlow, 1},
      {FetchError::kTooLarge, RunError::kTooLarge, 3},
      {FetchError::kDiskReserve, RunError::kDiskReserve, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connections);
    FakeSource source;
    source.failing[2] = c.error;
    source.Hold(2);
    // The entries after the failing one are still in flight when it fails.
    for (size_t i = 3; i < 6; ++i) source.Hold(i);
    source.on_fetch_begins = [&source](size_t index) {
      if (index == 2) {
        source.WaitForReturnOf({0, 1});
        source.Release(2);
      }
    };
    std::stop_source run_stop;
    EntryFetchThreads threads(source, Settings(c.connections), Entries(6), run_stop.get_token());
    threads.Start(StartSystemThread);
    for (size_t i = 0; i < 2; ++i) {
      const FetchedEntry entry = threads.Next();
      ASSERT_FALSE(entry.failure.has_value()) << to_string(*entry.failure);
      EXPECT_EQ(entry.archive.bytes, OwnArchive(i));
    }
    const FetchedEntry failed = threads.Next();
    ASSERT_TRUE(failed.failure.has_value());
    EXPECT_EQ(failed.failure->error, c.run_error);
    EXPECT_EQ(failed.failure->path, L"e2");
    if (c.connections == 1) {
      for (size_t i = 3; i < 6; ++i) EXPECT_EQ(source.FetchesOf(i), 0u) << i;
    }
  }
}

// The run's stop cuts the fetches under way and ends the run's wait: the
// entry it waits on is cancelled.
TEST(EntryFetchThreads, ARunStopEndsTheWaitAtOnce) {
  for (const bool stop_before_start : {false, true}) {
    SCOPED_TRACE(stop_before_start);
    FakeSource source;
    for (size_t i = 0; i < 3; ++i) source.Hold(i);
    std::stop_source run_stop;
    if (stop_before_start) run_stop.request_stop();
    EntryFetchThreads threads(source, Settings(2), Entries(3), run_stop.get_token());
    threads.Start(StartSystemThread);
    if (!stop_before_start) {
      source.WaitForFetchesOf({0});
      run_stop.request_stop();
    }
    const FetchedEntry entry = threads.Next();
    ASSERT_TRUE(entry.failure.has_value());
    EXPECT_EQ(entry.failure->error, RunError::kCancelled);
    // A fetch the stop cut may tell it before the stop is marked: the
    // cancellation then names that fetch's entry.
    if (stop_before_start) {
      EXPECT_EQ(entry.failure->path, L"e0");
    }
  }
}

// A stop that comes while the run already waits in Next.
TEST(EntryFetchThreads, AStopWhileTheRunWaitsEndsIt) {
  FakeSource source;
  source.Hold(0);
  std::stop_source run_stop;
  EntryFetchThreads threads(source, Settings(1), Entries(2), run_stop.get_token());
  threads.Start(StartSystemThread);
  std::optional<FetchedEntry> taken;
  std::thread run([&] { taken = threads.Next(); });
  source.WaitForFetchesOf({0});
  run_stop.request_stop();
  run.join();
  ASSERT_TRUE(taken.has_value() && taken->failure.has_value());
  EXPECT_EQ(taken->failure->error, RunError::kCancelled);
}

// At each fetch's start, the entries claimed and not taken (and their
// bytes) stay within the bounds. The run counts an entry as taken from the
// moment it asks for it, so the check never blames the fetch side for the
// run's own pace.
TEST(EntryFetchThreads, RunningAheadStaysWithinItsBounds) {
  const struct {
    size_t connections;
    size_t max_entries;
    uint64_t max_bytes;
    uint64_t archive_size;
    size_t entries_ahead;  // what the bounds allow
  } cases[] = {
      {1, 0, 1000, 10, 1},     // one archive after the other, one ahead
      {4, 2, 1000, 10, 2},     // the entry-count bound
      {4, 0, 1000, 10, 8},     // twice the connections
      // The byte bound, on bytes that have come: claimed while below it.
      {1, 100, 250, 100, 3},
      {1, 100, 100, 100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.connections) + " " + std::to_string(c.max_entries) + " " +
                 std::to_string(c.max_bytes));
    constexpr size_t kEntries = 20;
    FakeSource source;
    source.archive_size = c.archive_size;
    std::atomic<size_t> asked{0};
    std::atomic<size_t> beyond{kEntries};
    source.on_fetch_begins = [&](size_t index) {
      if (index >= asked.load() + c.entries_ahead) beyond = std::min(beyond.load(), index);
    };
    std::stop_source run_stop;
    EntryFetchThreads threads(source, Settings(c.connections, c.max_entries, c.max_bytes),
                              Entries(kEntries), run_stop.get_token());
    threads.Start(StartSystemThread);
    // The fetch side fills what the bounds allow before the run takes any.
    std::set<size_t> first;
    for (size_t i = 0; i < c.entries_ahead; ++i) first.insert(i);
    source.WaitForReturnOf(first);
    for (size_t i = 0; i < kEntries; ++i) {
      ++asked;
      const FetchedEntry entry = threads.Next();
      ASSERT_FALSE(entry.failure.has_value()) << to_string(*entry.failure);
    }
    EXPECT_EQ(beyond.load(), kEntries) << "an entry was claimed beyond the bounds";
  }
}

TEST(EntryFetchThreads, InstalledEntriesPassThroughWithoutAFetch) {
  for (const bool with_packs : {false, true}) {
    SCOPED_TRACE(with_packs);
    FakeSource source;
    const FileStamp stamp1{1, 2, 3, 4};
    const FileStamp stamp3{5, 6, 7, 8};
    source.installed = {{1, stamp1}, {3, stamp3}};
    PackSources packs;
    for (size_t i = 0; i < 4; ++i) {
      packs.index.archives.push_back(
          PackArchiveRecord{Md5Digest{}, PackItem{i * 100, 100, Sha256Digest{}}});
    }
    packs.listed_md5.assign(4, Md5Digest{});
    EntryFetchThreadsSettings settings = Settings(2);
    if (with_packs) settings.packs = &packs;
    std::stop_source run_stop;
    EntryFetchThreads threads(source, std::move(settings), Entries(4), run_stop.get_token());
    threads.Start(StartSystemThread);
    for (size_t i = 0; i < 4; ++i) {
      const FetchedEntry entry = threads.Next();
      ASSERT_FALSE(entry.failure.has_value()) << to_string(*entry.failure);
      if (i == 1 || i == 3) {
        EXPECT_TRUE(entry.already_installed);
        EXPECT_EQ(entry.installed_stamp, i == 1 ? stamp1 : stamp3);
        EXPECT_TRUE(entry.archive.bytes.empty());
      } else {
        EXPECT_FALSE(entry.already_installed);
        EXPECT_EQ(entry.archive.bytes, with_packs ? PackItemBytes(i) : OwnArchive(i));
      }
    }
    EXPECT_EQ(source.FetchesOf(1), 0u);
    EXPECT_EQ(source.FetchesOf(3), 0u);
  }
}

PackSources ArchivePack(size_t entries) {
  PackSources packs;
  packs.archive_pack = "archives.pack";
  for (size_t i = 0; i < entries; ++i) {
    packs.index.archives.push_back(
        PackArchiveRecord{Md5Digest{}, PackItem{i * 100, 100, Sha256Digest{}}});
  }
  packs.listed_md5.assign(entries, Md5Digest{});
  return packs;
}

// A pack item that does not come whole and checked, and every entry once a
// server answers a range with the whole pack, get their own archives; a
// batch that fails for a reason their own archives would share ends the run.
TEST(EntryFetchThreads, PackItemsThatDoNotComeFallBackToTheirOwnArchives) {
  constexpr size_t kEntries = 5;
  const PackSources packs = ArchivePack(kEntries);
  {
    FakeSource source;
    source.damaged_items = {1, 4};
    EntryFetchThreadsSettings settings = Settings(3);
    settings.packs = &packs;
    std::stop_source run_stop;
    EntryFetchThreads threads(source, std::move(settings), Entries(kEntries),
                              run_stop.get_token());
    threads.Start(StartSystemThread);
    for (size_t i = 0; i < kEntries; ++i) {
      const FetchedEntry entry = threads.Next();
      ASSERT_FALSE(entry.failure.has_value()) << to_string(*entry.failure);
      const bool damaged = i == 1 || i == 4;
      EXPECT_EQ(entry.archive.bytes, damaged ? OwnArchive(i) : PackItemBytes(i)) << i;
      EXPECT_EQ(source.FetchesOf(i), damaged ? 1u : 0u) << i;
    }
  }
  {
    FakeSource source;
    source.ranges_refused = true;
    EntryFetchThreadsSettings settings = Settings(3);
    settings.packs = &packs;
    std::stop_source run_stop;
    EntryFetchThreads threads(source, std::move(settings), Entries(kEntries),
                              run_stop.get_token());
    threads.Start(StartSystemThread);
    for (size_t i = 0; i < kEntries; ++i) {
      const FetchedEntry entry = threads.Next();
      ASSERT_FALSE(entry.failure.has_value()) << to_string(*entry.failure);
      EXPECT_EQ(entry.archive.bytes, OwnArchive(i));
    }
  }
  {
    FakeSource source;
    source.batch_failure = FetchError::kDiskReserve;
    EntryFetchThreadsSettings settings = Settings(3);
    settings.packs = &packs;
    std::stop_source run_stop;
    EntryFetchThreads threads(source, std::move(settings), Entries(kEntries),
                              run_stop.get_token());
    threads.Start(StartSystemThread);
    const FetchedEntry entry = threads.Next();
    ASSERT_TRUE(entry.failure.has_value());
    EXPECT_EQ(entry.failure->error, RunError::kDiskReserve);
    EXPECT_EQ(entry.failure->path, L"e0");
    for (size_t i = 0; i < kEntries; ++i) EXPECT_EQ(source.FetchesOf(i), 0u) << i;
  }
}

// A thread that cannot be started: those started before it are stopped and
// joined before Start throws, and the run's first entry carries the failure
// its owner gives.
TEST(EntryFetchThreads, AThreadThatCannotStartIsJoinedAndThrown) {
  for (const size_t failing : {size_t{0}, size_t{1}, EntryFetchThreads::kCheckThreads,
                               EntryFetchThreads::kCheckThreads + 1}) {
    SCOPED_TRACE(failing);
    FakeSource source;
    source.Hold(0);
    std::atomic<size_t> ended{0};
    size_t started = 0;
    const ThreadStarter start = [&](std::function<void()> body) {
      if (started == failing) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return StartSystemThread([&ended, body = std::move(body)] {
        body();
        ++ended;
      });
    };
    std::stop_source run_stop;
    EntryFetchThreads threads(source, Settings(2), Entries(2), run_stop.get_token());
    EXPECT_THROW(threads.Start(start), std::system_error);
    EXPECT_EQ(ended.load(), failing);
    threads.EndWith(Failure(RunError::kThreadStart, {}, L"no room", 8));
    const FetchedEntry entry = threads.Next();
    ASSERT_TRUE(entry.failure.has_value());
    EXPECT_EQ(entry.failure->error, RunError::kThreadStart);
  }
}

}  // namespace
}  // namespace varnelo
