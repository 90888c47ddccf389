// The hand-off between the fetch side's threads and the run: entries taken
// in list order whatever order they complete in, a failure taken at the
// first entry not complete, a stop that ends the waits, and the memory an
// archive keeps.
#include "update/fetching/entry_handoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnelo {
namespace {

// Plays both sides of an EntryHandoff from a single thread: the fetch side through Claim,
// RecordCheck, Complete and the stop calls, the run through Next. No second thread can wake a
// wait, so each test completes, checks or stops an entry before making a call that would otherwise
// wait for it. Claim gives an index and a MemoryLoan, and Complete hands that loan back with the
// finished entry under the same index. Next then yields either the next entry in the list or the
// failure that ended the fetching.
std::vector<ListEntry> Entries(size_t count) {
  std::vector<ListEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    entries.push_back({L"e" + std::to_wstring(i), L"00000000000000000000000000000000"});
  }
  return entries;
}

// Leaves `failure` unset, which is how the tests tell a fetched entry from a failed one.
FetchedEntry InMemory(std::string bytes) {
  FetchedEntry entry;
  entry.archive.in_memory = true;
  entry.archive.bytes = std::move(bytes);
  return entry;
}

FetchedEntry Failed(RunFailure failure) {
  FetchedEntry entry;
  entry.failure = std::move(failure);
  return entry;
}

// A claim borrows 100 bytes, so the three claims a test makes at most take 300 of the 1000, and
// memory does not limit them.
FetchAhead Ahead() {
  FetchAhead ahead;
  ahead.memory_bytes = 1000;
  ahead.max_archive_in_memory = 100;
  return ahead;
}

TEST(EntryHandoff, EntriesAreTakenInListOrderWhateverOrderTheyComplete) {
  const std::vector<ListEntry> entries = Entries(3);
  EntryHandoff handoff(entries, Ahead(), 10, nullptr);
  std::vector<MemoryLoan> loans(3);
  for (size_t expected = 0; expected < 3; ++expected) {
    // 99 lies outside the list's 0 to 2, so a Claim that returned true without setting the index
    // would fail the check below.
    size_t index = 99;
    ASSERT_TRUE(handoff.Claim(index, loans[expected]));
    EXPECT_EQ(index, expected);
  }
  // Entry 2 completes while 0 and 1 are still open, so completion order and list order differ from
  // the first call on.
  for (size_t i : {size_t{2}, size_t{0}, size_t{1}}) {
    handoff.Complete(i, InMemory("archive " + std::to_string(i)), std::move(loans[i]));
  }
  for (size_t i = 0; i < 3; ++i) {
    FetchedEntry entry = handoff.Next();
    ASSERT_FALSE(entry.failure.has_value()) << to_string(*entry.failure);
    EXPECT_EQ(entry.archive.bytes, "archive " + std::to_string(i));
  }
  // Nothing is left to take.
  const FetchedEntry past = handoff.Next();
  // The fourth Next on a list of three returns a failure instead of waiting for an entry that
  // cannot come.
  ASSERT_TRUE(past.failure.has_value());
  EXPECT_EQ(past.failure->error, RunError::kUnexpected);
}

TEST(EntryHandoff, AFailureIsTakenAtTheFirstEntryNotCompleteBeforeIt) {
  const std::vector<ListEntry> entries = Entries(4);
  EntryHandoff handoff(entries, Ahead(), 10, nullptr);
  std::vector<MemoryLoan> loans(3);
  size_t index = 0;
  // Claims come in list order, so loans[i] belongs to entry i although `index` is overwritten each
  // time. Entry 3 stays unclaimed for the refused claim below.
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(handoff.Claim(index, loans[i]));
  handoff.Complete(0, InMemory("zero"), std::move(loans[0]));
  handoff.Complete(2, Failed(Failure(RunError::kTooSlow, L"e2")), std::move(loans[2]));
  // Completing an entry with a failure requests the stop by itself; no stop call is made here.
  EXPECT_TRUE(handoff.stop_requested());
  // Nothing more is claimed once stopped.
  MemoryLoan more;
  EXPECT_FALSE(handoff.Claim(index, more));
  // Entry 1 was in flight: the stop cuts it, and its failure is the stop's.
  handoff.Complete(1, Failed(Failure(RunError::kCancelled, L"e1")), std::move(loans[1]));

  FetchedEntry first = handoff.Next();
  ASSERT_FALSE(first.failure.has_value());
  EXPECT_EQ(first.archive.bytes, "zero");
  // This is entry 1's turn, yet the failure names e2: the first failure recorded is kept, and the
  // later kCancelled of entry 1 does not replace it.
  const FetchedEntry second = handoff.Next();
  ASSERT_TRUE(second.failure.has_value());
  EXPECT_EQ(second.failure->error, RunError::kTooSlow);
  EXPECT_EQ(second.failure->path, L"e2");
}

TEST(EntryHandoff, OnlyTheFirstFailureStopsTheFetchSide) {
  const std::vector<ListEntry> entries = Entries(2);
  EntryHandoff handoff(entries, Ahead(), 10, nullptr);
  handoff.StopFor(Failure(RunError::kDiskReserve, L"e1"));
  // Comes second but names the earlier entry: the order of the calls decides which failure is
  // kept, not the place in the list.
  handoff.StopFor(Failure(RunError::kTooLarge, L"e0"));
  const FetchedEntry entry = handoff.Next();
  ASSERT_TRUE(entry.failure.has_value());
  EXPECT_EQ(entry.failure->error, RunError::kDiskReserve);
}

TEST(EntryHandoff, AStopEndsEveryWait) {
  const std::vector<ListEntry> entries = Entries(2);
  EntryHandoff handoff(entries, Ahead(), 10, nullptr);
  handoff.Stop();
  size_t index = 0;
  MemoryLoan memory;
  EXPECT_FALSE(handoff.Claim(index, memory));
  std::optional<FileStamp> stamp;
  // No check was recorded for entry 0, so only the stop lets this return.
  EXPECT_FALSE(handoff.WaitForCheck(0, stamp));
  size_t batch = 0;
  EXPECT_FALSE(handoff.ClaimBatch(batch));
  // An entry never claimed is taken as cancelled, at once.
  const FetchedEntry entry = handoff.Next();
  ASSERT_TRUE(entry.failure.has_value());
  EXPECT_EQ(entry.failure->error, RunError::kCancelled);
  EXPECT_EQ(entry.failure->path, L"e0");
}

TEST(EntryHandoff, AFetchSideThatCouldNotStartEndsWithItsFailure) {
  const std::vector<ListEntry> entries = Entries(2);
  EntryHandoff handoff(entries, Ahead(), 10, nullptr);
  handoff.EndWith(Failure(RunError::kThreadStart, {}, L"no thread", 8));
  EXPECT_TRUE(handoff.stop_requested());
  const FetchedEntry entry = handoff.Next();
  ASSERT_TRUE(entry.failure.has_value());
  EXPECT_EQ(entry.failure->error, RunError::kThreadStart);
  // The system error code reaches the run unchanged, even though the failure names no entry.
  EXPECT_EQ(entry.failure->system_error, 8u);
}

TEST(EntryHandoff, ACheckFoundInstalledGivesItsStamp) {
  const std::vector<ListEntry> entries = Entries(2);
  EntryHandoff handoff(entries, Ahead(), 10, nullptr);
  EXPECT_FALSE(handoff.IsChecked(0));
  const FileStamp stamp{12, 34, 56};
  handoff.RecordCheck(0, InstalledCheckResult{true, std::nullopt, stamp});
  handoff.RecordCheck(1, InstalledCheckResult{false, std::nullopt, std::nullopt});
  EXPECT_TRUE(handoff.IsChecked(0));
  std::optional<FileStamp> found;
  EXPECT_TRUE(handoff.WaitForCheck(0, found));
  EXPECT_EQ(found, stamp);
  std::optional<FileStamp> none;
  // False here means checked and not installed, while after a stop the same false comes without a
  // check, so a caller cannot tell the two apart by the result alone.
  EXPECT_FALSE(handoff.WaitForCheck(1, none));
  EXPECT_FALSE(none.has_value());
}

// An archive keeps the memory it holds and gives the rest back; one in a
// file keeps none.
TEST(EntryHandoff, AnArchiveKeepsOnlyTheMemoryItHolds) {
  const std::vector<ListEntry> entries = Entries(2);
  EntryHandoff handoff(entries, Ahead(), 10, nullptr);
  MemoryLoan first, second;
  size_t index = 0;
  ASSERT_TRUE(handoff.Claim(index, first));
  ASSERT_TRUE(handoff.Claim(index, second));
  EXPECT_EQ(first.bytes(), 100u);  // max_archive_in_memory
  // 30 of the 100 borrowed bytes stay with the entry, and the other 70 go back.
  handoff.Complete(0, InMemory(std::string(30, 'x')), std::move(first));
  FetchedEntry in_file;
  in_file.archive.path = L"archive-1.7z";
  handoff.Complete(1, std::move(in_file), std::move(second));
  // The loan travels inside the entry that Next returns, so the run holds the memory for as long
  // as it keeps that entry.
  EXPECT_EQ(handoff.Next().memory.bytes(), 30u);
  EXPECT_EQ(handoff.Next().memory.bytes(), 0u);
}

}  // namespace
}  // namespace varnelo
