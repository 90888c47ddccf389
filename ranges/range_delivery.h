// Which requested range the bytes of an answer belong to. An answer brings a
// resource's bytes from wherever it chose to start (a part of a multipart
// answer, a single part, the whole resource); each requested range takes
// only the bytes that continue it exactly where it stands, so that what a
// sink has of a range is always that range's first bytes, without a gap.
// Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ranges/byte_ranges.h"

namespace varnelo {

// Receives the bytes of the requested ranges.
class RangeSink {
 public:
  virtual ~RangeSink() = default;
  // The next bytes of requested range `index`, which continue exactly where
  // its earlier bytes ended (`offset` = bytes of that range delivered
  // before). False stops the transfer; those bytes are not counted as
  // received.
  [[nodiscard]] virtual bool OnRangeBytes(size_t index, uint64_t offset,
                                          std::string_view bytes) = 0;
};

class RangeDelivery {
 public:
  // `ranges` must be AscendingAndDisjoint with no range of size 0; they and
  // `sink` must outlive the delivery.
  RangeDelivery(std::span<const ByteRange> ranges, RangeSink& sink);

  // `bytes` are the resource's bytes from `offset` on. Every requested range
  // they overlap gets, in one call of the sink, the part of them that starts
  // at its next missing byte, up to its end; bytes before a range's next
  // missing byte (it has them) or starting after it (a gap would follow),
  // and bytes outside every range, are skipped. False when the sink stopped
  // (nothing after that call is delivered).
  [[nodiscard]] bool Deliver(uint64_t offset, std::string_view bytes);

  // Every range has all its bytes.
  bool Complete() const { return complete_ == ranges_.size(); }
  // Per requested range, the bytes delivered from its start.
  const std::vector<uint64_t>& received() const { return received_; }
  // Bytes delivered in all, and the ranges' sizes in all.
  uint64_t delivered() const { return delivered_; }
  uint64_t wanted() const { return wanted_; }

 private:
  std::span<const ByteRange> ranges_;
  RangeSink& sink_;
  std::vector<uint64_t> received_;
  size_t complete_ = 0;
  uint64_t delivered_ = 0;
  uint64_t wanted_ = 0;
};

}  // namespace varnelo
