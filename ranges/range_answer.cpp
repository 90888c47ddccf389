/*
 * Judges one answer to a range request and passes its bytes on to the requested ranges. OnHead
 * settles the kind of answer, and OnBody bounds each piece and gives it to Take, which feeds the
 * multipart reader or counts down the single part. Either way the bytes reach OnPartBytes, where
 * offset_ says which place in the resource they belong to. Stop records why the reading ended, and
 * OnEnd checks that a 206 was complete.
 */
#include "ranges/range_answer.h"

#include <algorithm>
#include <string>

namespace varnelo {

RangeAnswerReader::RangeAnswerReader(std::span<const ByteRange> ranges, RangeSink& sink,
                                     const FetchLimits& limits, FetchEvents* events)
    : delivery_(ranges, sink),
      limits_(limits),
      events_(events),
      pace_(limits.pace(), TransferPace::Clock::now()) {
  // The ranges are ascending and disjoint (RangeDelivery's rule).
  for (const ByteRange& range : ranges) {
    // The subtraction cannot wrap, since each range starts at or after the end of the one before.
    // Ranges 0-99 and 200-249 leave a gap of 100 bytes and become one stretch of 250 from offset
    // 0.
    if (!asked_.empty() && range.first - (asked_.back().first + asked_.back().size) < kMaxCoalescedGap) {
      asked_.back().size = range.first + range.size - asked_.back().first;
    } else {
      asked_.push_back(range);
    }
  }
  // For those two ranges the bound is 3 * 16384 + 250 = 49402 bytes.
  partial_answer_bound_ = kMaxRangeAnswerOverhead * (ranges.size() + 1);
  for (const ByteRange& stretch : asked_) partial_answer_bound_ += stretch.size;
}

// The last stretch starting at or before `first` is the only one that can hold it. Comparing
// distances from the stretch's start avoids adding up to an end: in a stretch of 250 from 0, a
// `last` of 249 passes and 250 does not. `last >= first` is tested first so that the subtraction
// cannot wrap.
bool RangeAnswerReader::Asked(uint64_t first, uint64_t last) const {
  const auto after = std::upper_bound(
      asked_.begin(), asked_.end(), first,
      [](uint64_t offset, const ByteRange& stretch) { return offset < stretch.first; });
  if (after == asked_.begin()) return false;
  const ByteRange& stretch = *(after - 1);
  return last >= first && last - stretch.first < stretch.size;
}

bool RangeAnswerReader::OnHead(const HttpResponseHead& head,
                               std::optional<uint64_t> content_length) {
  if (events_) events_->OnFetchProgress(0, delivery_.wanted());
  if (head.status != 206) {
    answer_ = RangeAnswer::kWholeResource;
    return true;
  }
  const std::vector<std::string_view> types = head.Values("Content-Type");
  if (std::any_of(types.begin(), types.end(), IsMultipartByteRanges)) {
    answer_ = RangeAnswer::kMultipart;
    // With several Content-Type fields no boundary is chosen, even if one of them would do.
    const std::optional<std::string> boundary =
        types.size() == 1 ? MultipartBoundary(types.front()) : std::nullopt;
    if (!boundary) return Stop(FetchError::kBadRange);
    reader_.emplace(*boundary);
  } else {
    answer_ = RangeAnswer::kSinglePart;
    const std::vector<std::string_view> values = head.Values("Content-Range");
    const std::optional<ContentRange> range =
        values.size() == 1 ? ParseContentRange(values.front()) : std::nullopt;
    if (!range || !Asked(range->first, range->last)) return Stop(FetchError::kBadRange);
    offset_ = range->first;
    part_left_ = range->last - range->first + 1;
    if (content_length && *content_length != part_left_) return Stop(FetchError::kBadRange);
  }
  // A 206 is read to its end; one announced beyond the bounds never will be.
  if (content_length && *content_length > limits_.max_bytes) return Stop(FetchError::kTooLarge);
  if (content_length && *content_length > partial_answer_bound_) return Stop(FetchError::kBadRange);
  return true;
}

bool RangeAnswerReader::OnBody(std::string_view data) {
  if (stopped_for_ != FetchError::kNone || finished_early_) return false;
  if (limits_.stop.stop_requested()) return Stop(FetchError::kCancelled);
  // No byte past max_bytes is looked at, nor, in a 206, past what the asked
  // ranges can make it.
  const bool partial_bound = answer_ != RangeAnswer::kWholeResource &&
                             partial_answer_bound_ < limits_.max_bytes;
  const uint64_t limit = partial_bound ? partial_answer_bound_ : limits_.max_bytes;
  // read_ never passes the limit, because data is cut to what is left of it, so this difference
  // cannot wrap. With 10 bytes left and 15 given, 10 are still delivered before the stop below.
  const bool over = data.size() > limit - read_;
  if (over) data = data.substr(0, static_cast<size_t>(limit - read_));
  read_ += data.size();
  const uint64_t delivered_before = delivery_.delivered();
  const bool taken = Take(data);
  if (events_ && delivery_.delivered() != delivered_before) {
    events_->OnFetchProgress(delivery_.delivered(), delivery_.wanted());
  }
  if (!taken) return false;
  // Tested before `over` and the pace, so a whole resource that has just brought the last wanted
  // byte ends as finished early, not as too large or too slow.
  if (answer_ == RangeAnswer::kWholeResource && delivery_.Complete()) {
    // Every range is here: the rest of the resource is not read.
    finished_early_ = true;
    return false;
  }
  if (over) return Stop(partial_bound ? FetchError::kBadRange : FetchError::kTooLarge);
  return pace_.Keeps(read_, TransferPace::Clock::now()) || Stop(FetchError::kTooSlow);
}

void RangeAnswerReader::OnEnd() {
  // This also guards reader_, which is empty when OnHead refused a multipart answer for its
  // boundary.
  if (stopped_for_ != FetchError::kNone) return;
  if (answer_ == RangeAnswer::kMultipart && reader_->Finish() != MultipartError::kNone) {
    Stop(FetchError::kBadRange);
  } else if (answer_ == RangeAnswer::kSinglePart && part_left_ != 0) {
    Stop(FetchError::kBadRange);
  }
}

bool RangeAnswerReader::OnPart(const ContentRange& range) {
  if (total_ && *total_ != range.total) return Stop(FetchError::kBadRange);
  // A part that repeats an earlier one passes here; delivery_ skips the bytes a range already has,
  // and the bound on the body ends endless repeats.
  if (!Asked(range.first, range.last)) return Stop(FetchError::kBadRange);
  total_ = range.total;
  offset_ = range.first;
  return true;
}

bool RangeAnswerReader::OnPartBytes(std::string_view bytes) {
  if (!delivery_.Deliver(offset_, bytes)) return Stop(FetchError::kCancelled);
  offset_ += bytes.size();
  return true;
}

bool RangeAnswerReader::Stop(FetchError error) {
  // The first reason stays, so a kCancelled set in OnPartBytes survives the kBadRange that Take
  // passes afterwards.
  if (stopped_for_ == FetchError::kNone) stopped_for_ = error;
  return false;
}

bool RangeAnswerReader::Take(std::string_view data) {
  switch (answer_) {
    case RangeAnswer::kMultipart:
      // A stop of this reader's own (a part's total, the sink) has said why
      // already; any other error is the body's.
      return reader_->Feed(data, *this) == MultipartError::kNone || Stop(FetchError::kBadRange);
    case RangeAnswer::kSinglePart: {
      // With 10 bytes left and 12 given, the 10 are delivered and the surplus then stops the
      // reading.
      const bool longer = data.size() > part_left_;
      if (longer) data = data.substr(0, static_cast<size_t>(part_left_));
      if (!OnPartBytes(data)) return false;
      part_left_ -= data.size();
      return !longer || Stop(FetchError::kBadRange);
    }
    case RangeAnswer::kWholeResource:
      // offset_ is still 0 when the body begins, so its first byte counts as the resource's first.
      return OnPartBytes(data);
    case RangeAnswer::kNone:
      break;
  }
  // Reached when body bytes come before OnHead has settled the kind of answer.
  return Stop(FetchError::kBadRange);
}

const char* to_string(RangeAnswer answer) {
  switch (answer) {
    case RangeAnswer::kNone: return "none";
    case RangeAnswer::kMultipart: return "multipart";
    case RangeAnswer::kSinglePart: return "single-part";
    case RangeAnswer::kWholeResource: return "whole-resource";
  }
  return "?";
}

}  // namespace varnelo
