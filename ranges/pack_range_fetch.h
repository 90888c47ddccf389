// The ranges of one pack over the run's hosts: range requests (range_fetch.h)
// tried again while a failure may pass and each answer brings something.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "ranges/byte_ranges.h"
#include "ranges/range_delivery.h"
#include "ranges/range_fetch.h"
#include "transport/fetch.h"
#include "transport/resilient_fetch.h"

namespace varnelo {

// Range requests of one pack (range_fetch.h) to the first of the run's hosts
// that has not failed, on `fetcher`'s connection to it. Before each try,
// `next_ranges` gives the ranges still wanted (none: done) and then `sink`
// the receiver of that try. A try is made again after the schedule's delay
// while its failure may pass, at most limits.retry.retries times, and at
// once after an answer that left ranges missing while each brings something
// (counted alike). No host is marked failed: what a pack does not give, the
// caller fetches otherwise. An answer with the whole resource ends the
// tries. The result is the last try's.
RangeFetchResult FetchPackRanges(ResilientFetcher& fetcher, std::string_view remote_name,
                                 const std::function<std::vector<ByteRange>()>& next_ranges,
                                 const std::function<RangeSink&()>& sink,
                                 const FetchLimits& limits);

}  // namespace varnelo
