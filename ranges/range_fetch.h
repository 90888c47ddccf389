// Several byte ranges of one immutable repository resource (a pack of many
// small items) in one request, their bytes handed to a sink as they arrive.
// The caller merges neighbouring items into ranges; whatever a server does
// with them (answers each as a part, coalesces them, or ignores the ranges
// and sends the whole resource), each range gets only its own bytes, in
// order and without a gap, and the result says how far each one came.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "ranges/byte_ranges.h"
#include "ranges/range_answer.h"
#include "ranges/range_delivery.h"
#include "transport/fetch.h"

namespace varnelo {

struct [[nodiscard]] RangeFetchResult {
  // kNone once the answer was read as far as needed: to its end for a 206,
  // up to the last requested byte for a whole resource. bytes_kept and
  // validator stay empty: a range fetch is asked again, not resumed.
  FetchResult fetch;
  RangeAnswer answer = RangeAnswer::kNone;
  // Per requested range, the bytes delivered from its start: what is
  // missing (a cut transfer, a resource shorter than a range, a server that
  // left a range out) can be asked for again.
  std::vector<uint64_t> received;
};

// One GET of the base path of the repository + `remote_name` with "Range:
// bytes=..." for `ranges` (no If-Range: the resource never changes), which
// must be AscendingAndDisjoint and make a value RangeHeaderValue takes;
// otherwise nothing is sent and the fetch fails with kTransfer and
// TransferError::kInvalidRequest. Bytes go to `sink` as the answer brings
// them (RangeDelivery's rule: each range continued exactly where it stands,
// bytes outside the ranges skipped):
//   - 206 multipart/byteranges: parts in any order, each part's bytes to
//     every range they overlap; the body is read to its closing boundary and
//     the connection kept for the next request;
//   - 206 with a Content-Range: that part the same way;
//   - 200 (any 2xx but 206): the body from its first byte; once every range
//     is complete the transfer stops and the connection is dropped, so a
//     large resource is never read past the last requested byte.
// An answer that breaks the rules of ranges (RangeAnswerReader of
// range_answer.h says which) fails with kBadRange. A status outside 200-299
// and every failure of the client fail with kTransfer as for Fetch. Bounds
// as for Fetch: `limits.max_bytes` bounds the body bytes read (parts' heads
// and boundaries included), the slow floor their pace, and a stop ends the
// transfer (kCancelled), as does a sink that returns false; where the bytes
// go, and the disk's reserve, are the sink's business. OnFetchProgress tells
// the bytes delivered to the sink and the sum of the ranges' sizes.
RangeFetchResult FetchRanges(HttpClient& client, std::string_view remote_name,
                             std::span<const ByteRange> ranges, RangeSink& sink,
                             const FetchLimits& limits, FetchEvents* events = nullptr);

}  // namespace varnelo
