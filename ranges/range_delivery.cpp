/*
 * Sorts a run of a resource's bytes into the requested ranges. Deliver finds the first range the
 * run can touch, walks on while ranges start before its end, and gives each the piece that
 * continues it. received_ holds each range's progress across calls, so repeated bytes are dropped.
 */
#include "ranges/range_delivery.h"

#include <algorithm>
#include <limits>

namespace varnelo {

RangeDelivery::RangeDelivery(std::span<const ByteRange> ranges, RangeSink& sink)
    : ranges_(ranges), sink_(sink), received_(ranges.size(), 0) {
  for (const ByteRange& range : ranges_) wanted_ += range.size;
}

bool RangeDelivery::Deliver(uint64_t offset, std::string_view bytes) {
  if (bytes.empty()) return true;
  // An end past 2^64 cannot be a range's: such bytes are cut there.
  const uint64_t end = bytes.size() > std::numeric_limits<uint64_t>::max() - offset
                           ? std::numeric_limits<uint64_t>::max()
                           : offset + bytes.size();
  // The first range that ends after `offset`; ranges ascend, so their ends do.
  auto it = std::partition_point(ranges_.begin(), ranges_.end(), [&](const ByteRange& range) {
    return range.first + range.size <= offset;
  });
  for (; it != ranges_.end() && it->first < end; ++it) {
    const size_t index = static_cast<size_t>(it - ranges_.begin());
    const uint64_t next = it->first + received_[index];
    const uint64_t range_end = it->first + it->size;
    // Range 100-149 with 20 bytes received needs 120 next. Bytes 110-139 give it 20, cut from
    // position 10 of the run.
    if (next == range_end || next < offset || next >= end) continue;
    const uint64_t take = std::min(range_end, end) - next;
    const std::string_view piece =
        bytes.substr(static_cast<size_t>(next - offset), static_cast<size_t>(take));
    if (!sink_.OnRangeBytes(index, received_[index], piece)) return false;
    received_[index] += take;
    delivered_ += take;
    // Counted once per range, as a full range is skipped above.
    if (received_[index] == it->size) ++complete_;
  }
  return true;
}

}  // namespace varnelo
