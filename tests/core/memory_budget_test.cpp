// One budget of memory shared by holders that run at once: loans that wait
// for room, loans taken only when they fit or as far as they fit, and every
// loan giving back what it holds, however it ends.
#include "common/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

namespace varnelo {
namespace {

// Loans that fit run side by side; one that does not waits until the others
// give theirs back; one larger than the budget takes all of it.
TEST(MemoryBudget, ALoanWaitsForRoomAndTakesAtMostTheCapacity) {
  MemoryBudget budget(100);
  MemoryLoan first = budget.Lend(60);
  MemoryLoan second = budget.Lend(40);
  EXPECT_EQ(first.bytes(), 60u);
  EXPECT_EQ(second.bytes(), 40u);
  EXPECT_FALSE(budget.Fits(1));
  std::atomic<bool> got{false};
  std::thread waiting([&] {
    const MemoryLoan all = budget.Lend(500);
    EXPECT_EQ(all.bytes(), 100u);
    got = true;
  });
  first.Release();
  EXPECT_FALSE(got);  // 40 still held: the whole budget is not free
  second.Release();
  waiting.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(budget.Fits(100));
}

TEST(MemoryBudget, LoansAtOnceTakeWhatFitsOrNothing) {
  MemoryBudget budget(100);
  const MemoryLoan held = budget.Lend(70);
  const struct {
    const char* what;
    bool up_to;  // LendUpTo rather than TryLend
    uint64_t asked;
    uint64_t lent;
  } cases[] = {
      {"fits", false, 30, 30},     {"too much", false, 31, 0}, {"nothing", false, 0, 0},
      {"part of it", true, 50, 30}, {"all of it", true, 30, 30}, {"less", true, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MemoryLoan loan = c.up_to ? budget.LendUpTo(c.asked) : budget.TryLend(c.asked);
    EXPECT_EQ(loan.bytes(), c.lent);
    EXPECT_TRUE(budget.Fits(30 - c.lent));
    EXPECT_FALSE(budget.Fits(31 - c.lent));
  }
  // Every loan of the table went with its case: the 30 are free again.
  EXPECT_TRUE(budget.Fits(30));
  EXPECT_FALSE(budget.Fits(31));
}

TEST(MemoryBudget, ALoanGivesBackWhatItHoldsOnceWhereverItGoes) {
  int given_back = 0;
  MemoryBudget budget(100, [&] { ++given_back; });
  MemoryLoan loan = budget.Lend(80);
  // Shrinking keeps part of it; growing is not a shrink.
  loan.ShrinkTo(50);
  EXPECT_EQ(loan.bytes(), 50u);
  EXPECT_TRUE(budget.Fits(50));
  EXPECT_FALSE(budget.Fits(51));
  loan.ShrinkTo(70);
  EXPECT_EQ(loan.bytes(), 50u);
  EXPECT_EQ(given_back, 1);
  // Moved, the loan travels with its bytes; the one left behind is empty.
  MemoryLoan moved = std::move(loan);
  EXPECT_EQ(loan.bytes(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  loan.Release();
  EXPECT_EQ(given_back, 1);
  EXPECT_FALSE(budget.Fits(51));
  // Assigned over, a loan gives back what it held first.
  MemoryLoan other = budget.Lend(10);
  other = std::move(moved);
  EXPECT_EQ(other.bytes(), 50u);
  EXPECT_EQ(given_back, 2);
  EXPECT_TRUE(budget.Fits(50));
  {
    const MemoryLoan scoped = std::move(other);
  }
  EXPECT_EQ(given_back, 3);
  EXPECT_TRUE(budget.Fits(100));
  // An empty loan gives nothing back.
  { const MemoryLoan empty = budget.TryLend(101); }
  { const MemoryLoan none; }
  EXPECT_EQ(given_back, 3);
}

}  // namespace
}  // namespace varnelo
