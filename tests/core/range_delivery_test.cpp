// Which requested range an answer's bytes go to: parts in any order,
// coalesced, overlapping, duplicated or with gaps, and the whole resource in
// pieces; each range only ever continued where it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ranges/range_delivery.h"

namespace varnelo {
namespace {

// Byte `offset` of the resource the answers are cut from.
char ResourceByte(uint64_t offset) { return static_cast<char>(offset * 7 + (offset >> 8)); }

// Within a block of 256 consecutive offsets every byte differs, because 7 is odd, so bytes taken
// from a slightly wrong place in the resource do not compare equal to the expected ones.
std::string ResourceBytes(uint64_t offset, uint64_t size) {
  std::string bytes;
  for (uint64_t i = 0; i < size; ++i) bytes.push_back(ResourceByte(offset + i));
  return bytes;
}

// Records each call as "INDEX@OFFSET+SIZE" and checks that every call
// continues its range and carries the resource's own bytes for it.
class RecordingSink final : public RangeSink {
 public:
  // Keeps only a view of the ranges: the vector passed in must outlive the sink. Every range
  // starts with zero bytes taken.
  explicit RecordingSink(std::span<const ByteRange> ranges)
      : ranges_(ranges), have_(ranges.size(), 0) {}

  // `offset` counts from the start of the range, not of the resource, so the expected bytes are
  // looked up at the range's `first` plus `offset`.
  bool OnRangeBytes(size_t index, uint64_t offset, std::string_view bytes) override {
    calls.push_back(std::to_string(index) + "@" + std::to_string(offset) + "+" +
                    std::to_string(bytes.size()));
    EXPECT_LT(index, ranges_.size());
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(offset, have_[index]) << "a call that does not continue its range";
    EXPECT_LE(offset + bytes.size(), ranges_[index].size);
    EXPECT_EQ(bytes, ResourceBytes(ranges_[index].first + offset, bytes.size()));
    // The call is already recorded here but `have_` is not yet advanced, so a refused call shows
    // in `calls` while its range stays where it stood.
    if (calls.size() == stop_at_call) return false;
    have_[index] += bytes.size();
    return true;
  }

  std::vector<std::string> calls;
  // Counted from 1, as the check runs after the call is recorded; 0 therefore never stops.
  size_t stop_at_call = 0;

 private:
  std::span<const ByteRange> ranges_;
  // How far each range has been filled, which is also the offset its next call must carry.
  std::vector<uint64_t> have_;
};

// A stretch of the resource, with `offset` counted from the resource's start.
struct Piece {
  uint64_t offset, size;
};

TEST(RangeDelivery, PiecesGoToTheRangesTheyContinue) {
  struct Case {
    const char* what;
    std::vector<ByteRange> ranges;
    std::vector<Piece> pieces;
    std::vector<std::string> calls;
    std::vector<uint64_t> received;
  };
  // Bytes 10-19, 30-34 and 35-54: a gap after the first range, none between the other two, so one
  // piece can end a range and begin the next.
  const std::vector<ByteRange> three = {{10, 10}, {30, 5}, {35, 20}};
  // In pieces of 7, bytes 7-13 give range 0 its first 4 bytes and 14-20 the other 6, byte 20 being
  // dropped. In the gap case, 15-19 is skipped while range 0 still waits for byte 10; after 10-12
  // arrives, the piece 12-19 repeats byte 12 and so delivers 7 bytes from offset 3.
  const Case cases[] = {
      {"parts as asked", three, {{10, 10}, {30, 5}, {35, 20}}, {"0@0+10", "1@0+5", "2@0+20"},
       {10, 5, 20}},
      {"parts in reverse order", three, {{35, 20}, {30, 5}, {10, 10}},
       {"2@0+20", "1@0+5", "0@0+10"}, {10, 5, 20}},
      {"one part over all, gaps between skipped", three, {{0, 100}},
       {"0@0+10", "1@0+5", "2@0+20"}, {10, 5, 20}},
      {"coalesced neighbours in pieces", three, {{30, 3}, {33, 4}, {37, 18}},
       {"1@0+3", "1@3+2", "2@0+2", "2@2+18"}, {0, 5, 20}},
      {"the whole resource in pieces of 7", three,
       {{0, 7}, {7, 7}, {14, 7}, {21, 7}, {28, 7}, {35, 7}, {42, 7}, {49, 7}, {56, 7}},
       {"0@0+4", "0@4+6", "1@0+5", "2@0+7", "2@7+7", "2@14+6"}, {10, 5, 20}},
      {"a part that starts inside a range leaves a gap: skipped", three, {{15, 5}, {10, 3}},
       {"0@0+3"}, {3, 0, 0}},
      {"the gap filled later, then the rest", three, {{15, 5}, {10, 3}, {12, 8}},
       {"0@0+3", "0@3+7"}, {10, 0, 0}},
      {"a part already had is skipped", three, {{10, 10}, {10, 10}, {12, 3}}, {"0@0+10"},
       {10, 0, 0}},
      {"a part over a range's end and the next one's start", three, {{30, 2}, {31, 8}},
       {"1@0+2", "1@2+3", "2@0+4"}, {0, 5, 4}},
      {"a part that passes the last range", three, {{50, 100}}, {}, {0, 0, 0}},
      {"the last range's bytes at the end", three, {{50, 100}, {35, 15}, {50, 100}},
       {"2@0+15", "2@15+5"}, {0, 0, 20}},
      {"parts outside every range", three, {{0, 10}, {20, 10}, {55, 1000}}, {}, {0, 0, 0}},
      {"an empty part", three, {{10, 0}}, {}, {0, 0, 0}},
      {"ranges of one byte each", {{0, 1}, {1, 1}, {2, 1}}, {{0, 3}}, {"0@0+1", "1@0+1", "2@0+1"},
       {1, 1, 1}},
      {"far offsets", {{1ull << 40, 3}}, {{(1ull << 40) - 2, 4}, {(1ull << 40) + 2, 9}},
       {"0@0+2", "0@2+1"}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSink sink(c.ranges);
    // A new pair for each case, since positions carry over from piece to piece.
    RangeDelivery delivery(c.ranges, sink);
    uint64_t wanted = 0;
    for (const ByteRange& range : c.ranges) wanted += range.size;
    EXPECT_EQ(delivery.wanted(), wanted);
    for (const Piece& piece : c.pieces) {
      // A piece that is skipped, wholly or in part, still returns true; false is left for a sink
      // that stops.
      EXPECT_TRUE(delivery.Deliver(piece.offset, ResourceBytes(piece.offset, piece.size)));
    }
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(delivery.received(), c.received);
    uint64_t delivered = 0;
    // Complete means every range is full, so one short range is enough to make it false.
    bool complete = true;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      delivered += c.received[i];
      complete = complete && c.received[i] == c.ranges[i].size;
    }
    EXPECT_EQ(delivery.delivered(), delivered);
    EXPECT_EQ(delivery.Complete(), complete);
  }
}

// Bytes near 2^64 reach no range, and cannot make an end wrap around.
TEST(RangeDelivery, PiecesAtTheEndOfTheOffsets) {
  const std::vector<ByteRange> ranges = {{0, 5}};
  RecordingSink sink(ranges);
  RangeDelivery delivery(ranges, sink);
  // Six bytes from 2^64 - 2 would end at 4 after wrapping, inside the range 0-4.
  EXPECT_TRUE(delivery.Deliver(UINT64_MAX - 1, "abcdef"));
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(delivery.received(), std::vector<uint64_t>{0});
}

// A sink that says stop: the call's bytes are not counted, and nothing after
// it in the same piece is delivered.
TEST(RangeDelivery, TheSinkStops) {
  const std::vector<ByteRange> ranges = {{0, 4}, {10, 4}, {20, 4}};
  RecordingSink sink(ranges);
  sink.stop_at_call = 2;
  RangeDelivery delivery(ranges, sink);
  // One piece spans all three ranges, so the refusal of the second must also keep the third from
  // being offered.
  EXPECT_FALSE(delivery.Deliver(0, ResourceBytes(0, 30)));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"0@0+4", "1@0+4"}));
  EXPECT_EQ(delivery.received(), (std::vector<uint64_t>{4, 0, 0}));
  EXPECT_EQ(delivery.delivered(), 4u);
  EXPECT_FALSE(delivery.Complete());
}

// With nothing wanted, completeness holds before any piece arrives, and a piece that comes anyway
// is passed over without a call.
TEST(RangeDelivery, NoRangesIsComplete) {
  RecordingSink sink({});
  RangeDelivery delivery({}, sink);
  EXPECT_TRUE(delivery.Complete());
  EXPECT_TRUE(delivery.Deliver(0, "abc"));
  EXPECT_TRUE(sink.calls.empty());
}

}  // namespace
}  // namespace varnelo
