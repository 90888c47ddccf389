/*
 * Measures transfer speed from a short queue of samples: Add appends one and drops old ones, and
 * BytesPerSecond divides the growth from oldest to newest by the time between them.
 */
#include "installer/transfer_rate.h"

namespace varnelo {

void TransferRate::Add(uint64_t now_ms, uint64_t bytes) {
  if (!samples_.empty() && bytes < samples_.back().bytes) samples_.clear();
  // With samples at 0, 3000 and 8000 ms, the first goes because the second is already 5000 ms old.
  samples_.push_back({now_ms, bytes});
  while (samples_.size() > 2 && now_ms - samples_[1].ms >= kWindowMs) samples_.pop_front();
}

std::optional<double> TransferRate::BytesPerSecond() const {
  if (samples_.size() < 2) return std::nullopt;
  const uint64_t span = samples_.back().ms - samples_.front().ms;
  // Under a second apart, two samples would give a jumpy figure, and equal times would divide by
  // zero.
  if (span < 1000) return std::nullopt;
  return static_cast<double>(samples_.back().bytes - samples_.front().bytes) * 1000.0 /
         static_cast<double>(span);
}

}  // namespace varnelo
