// How far the fetch side runs ahead of the run: its connections, the entries
// and bytes it holds, and when the next batch of a pack may start.
#include "update/fetching/fetch_ahead.h"

#include <gtest/gtest.h>

#include "update/fetching/pack_plan.h"

namespace varnelo {
namespace {

TEST(FetchAhead, ConnectionsAndEntriesAhead) {
  const struct {
    size_t connections;
    size_t max_entries;
    bool with_packs;
    size_t opened;
    size_t entries_ahead;
  } cases[] = {
      {kDefaultFetchConnections, 0, false, kDefaultFetchConnections, 2 * kDefaultFetchConnections},
      {1, 0, false, 1, 1},  // one archive after the other, one ahead
      {0, 0, false, 1, 1},
      {2, 0, false, 2, 4},
      {100, 0, false, kMaxFetchConnections, 2 * kMaxFetchConnections},
      {4, 3, false, 4, 3},  // a bound given is kept
      {kDefaultFetchConnections, 0, true, kPackBatchesInFlight + 1, 2 * (kPackBatchesInFlight + 1)},
      {1, 0, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.connections) + (c.with_packs ? " with packs" : ""));
    FetchAhead ahead;
    ahead.connections = c.connections;
    ahead.max_entries = c.max_entries;
    const size_t opened = FetchConnectionCount(ahead, c.with_packs);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(MaxEntriesAhead(ahead, opened), c.entries_ahead);
  }
}

TEST(FetchAhead, MoreIsClaimedOnlyWithinTheBounds) {
  FetchAhead ahead;
  ahead.max_bytes = 1000;
  // Entries: both the count and the bytes ahead must leave room.
  EXPECT_TRUE(RoomForEntry(ahead, 4, 0, 0));
  EXPECT_TRUE(RoomForEntry(ahead, 4, 3, 999));
  EXPECT_FALSE(RoomForEntry(ahead, 4, 4, 0));
  EXPECT_FALSE(RoomForEntry(ahead, 4, 1, 1000));

  // Batches: the one the run waits on always starts; others within the
  // bytes and the batches in flight.
  const struct {
    size_t first_entry;
    size_t next_take;
    uint64_t bytes_ahead;
    size_t in_flight;
    bool starts;
  } cases[] = {
      {10, 0, 0, 0, true},
      {10, 0, 999, kPackBatchesInFlight - 1, true},
      {10, 0, 1000, 0, false},
      {10, 0, 0, kPackBatchesInFlight, false},
      {10, 10, 5000, kPackBatchesInFlight + 3, true},  // the run waits on it
      {3, 10, 5000, kPackBatchesInFlight, true},       // holds an entry the run waits on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_entry) + " " + std::to_string(c.next_take) + " " +
                 std::to_string(c.bytes_ahead) + " " + std::to_string(c.in_flight));
    EXPECT_EQ(BatchMayStart(ahead, c.first_entry, c.next_take, c.bytes_ahead, c.in_flight),
              c.starts);
  }
}

}  // namespace
}  // namespace varnelo
