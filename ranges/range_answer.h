// The answer to a request for a list of byte ranges, read as the HTTP client
// hands it out: which kind of answer it is, which of its bytes go to which
// requested range, and when it breaks the rules of ranges or the fetch's
// bounds. No I/O here: FetchRanges (range_fetch.h) feeds it from a
// connection, the tests from raw responses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "http/http_message.h"
#include "http/transfer_pace.h"
#include "ranges/byte_ranges.h"
#include "ranges/range_delivery.h"
#include "transport/fetch.h"

namespace varnelo {

// Ranges closer than this may come back as one part.
inline constexpr uint64_t kMaxCoalescedGap = 64 * 1024;
// What a 206 may bring beyond the asked bytes, per requested range and once
// for the whole body.
inline constexpr uint64_t kMaxRangeAnswerOverhead = 16 * 1024;

// How the server answered the request for ranges.
enum class RangeAnswer {
  kNone,           // no answer of 200-299 came
  kMultipart,      // 206, multipart/byteranges: each part with its Content-Range
  kSinglePart,     // 206 with one Content-Range (one range, or ranges merged)
  kWholeResource,  // 200 (or another 2xx): the server ignored the ranges
};

const char* to_string(RangeAnswer answer);

// Reads one answer of 200-299. OnHead, then OnBody for each piece of the
// body, then OnEnd once the body is complete as its framing says; OnHead and
// OnBody return false to stop the transfer, either because a rule or bound
// was broken (stopped_for() says which) or because every range came from a
// whole resource (finished_early()). A 206 is read to its end, so that its
// connection can carry the next request.
//
// What makes an answer kBadRange: a 206 with neither a readable
// multipart/byteranges Content-Type nor one readable Content-Range, a
// single part whose Content-Length or body length is not its
// Content-Range's, a multipart body the reader refuses or that ends before
// its closing boundary, parts of different totals, a part (single or of a
// multipart body) that lies outside what was asked, and a 206 body longer
// than the asked bytes can make it (kMaxRangeAnswerOverhead).
//
// What was asked: each requested range, where ranges less than
// kMaxCoalescedGap apart count as one with the bytes between them, since a
// server may send neighbouring ranges as one part. A 206 may carry each
// such stretch once, plus kMaxRangeAnswerOverhead for each requested range
// (parts' heads and boundaries) and once more for the preamble and the
// epilogue: no server that answers what was asked comes near it, and a
// server that answers something else (another stretch of the resource, the
// same part again and again) is stopped there.
class RangeAnswerReader final : private ByteRangesPartSink {
 public:
  // `ranges` as RangeDelivery takes them; they, `sink`, `limits` and
  // `events` (may be null) must outlive the reader.
  RangeAnswerReader(std::span<const ByteRange> ranges, RangeSink& sink,
                    const FetchLimits& limits, FetchEvents* events);

  [[nodiscard]] bool OnHead(const HttpResponseHead& head, std::optional<uint64_t> content_length);
  [[nodiscard]] bool OnBody(std::string_view data);
  void OnEnd();

  RangeAnswer answer() const { return answer_; }
  // The first rule or bound broken: kBadRange, kTooLarge, kTooSlow, or
  // kCancelled (a stop asked through the limits, or the sink's false).
  FetchError stopped_for() const { return stopped_for_; }
  // The transfer was stopped because a whole resource had brought every range.
  bool finished_early() const { return finished_early_; }
  const std::vector<uint64_t>& received() const { return delivery_.received(); }

 private:
  bool OnPart(const ContentRange& range) override;
  bool OnPartBytes(std::string_view bytes) override;
  bool Stop(FetchError error);
  bool Take(std::string_view data);
  // Whether [first, last] lies within what was asked.
  bool Asked(uint64_t first, uint64_t last) const;

  RangeDelivery delivery_;
  const FetchLimits& limits_;
  FetchEvents* const events_;
  RangeAnswer answer_ = RangeAnswer::kNone;
  std::optional<MultipartByteRangesReader> reader_;
  std::optional<uint64_t> total_;  // of the multipart answer's parts
  uint64_t offset_ = 0;            // the resource's offset of the next byte that comes
  uint64_t part_left_ = 0;         // kSinglePart: bytes of the part still to come
  uint64_t read_ = 0;              // body bytes looked at
  // What was asked, neighbours merged (ascending), and the most a 206 may
  // bring for it.
  std::vector<ByteRange> asked_;
  uint64_t partial_answer_bound_ = 0;
  bool finished_early_ = false;
  TransferPace pace_;
  FetchError stopped_for_ = FetchError::kNone;
};

}  // namespace varnelo
