/*
 * Reads the answer to a request for byte ranges as it arrives and passes its bytes, with their
 * position in the resource, to delivery_. OnHead settles from the status and headers which form
 * the body has; OnBody then bounds and counts each piece, and Take interprets it by that form, a
 * multipart body coming back through OnPart and OnPartBytes. OnHead must come before OnBody, and
 * OnEnd last, as it finds a 206 body that ended short. A return of false ends the transfer, with
 * stopped_for_ holding the reason unless finished_early_ is set.
 */
#include "transport/range_answer.h"

#include <algorithm>
#include <string>

namespace varnelo {

// The first pace window opens here, so the wait for the answer's head counts against it.
RangeAnswerReader::RangeAnswerReader(std::span<const ByteRange> ranges, RangeSink& sink,
                                     const FetchLimits& limits, FetchEvents* events)
    : delivery_(ranges, sink), limits_(limits), events_(events), window_start_(Clock::now()) {}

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
    const std::optional<std::string> boundary =
        types.size() == 1 ? MultipartBoundary(types.front()) : std::nullopt;
    if (!boundary) return Stop(FetchError::kBadRange);
    reader_.emplace(*boundary);
  } else {
    answer_ = RangeAnswer::kSinglePart;
    const std::vector<std::string_view> values = head.Values("Content-Range");
    const std::optional<ContentRange> range =
        values.size() == 1 ? ParseContentRange(values.front()) : std::nullopt;
    if (!range) return Stop(FetchError::kBadRange);
    offset_ = range->first;
    // Both ends of a Content-Range are inclusive: 100-199 is 200 - 100 = 100 bytes.
    part_left_ = range->last - range->first + 1;
    if (content_length && *content_length != part_left_) return Stop(FetchError::kBadRange);
  }
  // A 206 is read to its end; one announced beyond the bound never will be.
  if (content_length && *content_length > limits_.max_bytes) return Stop(FetchError::kTooLarge);
  return true;
}

bool RangeAnswerReader::OnBody(std::string_view data) {
  if (stopped_for_ != FetchError::kNone || finished_early_) return false;
  if (limits_.stop.stop_requested()) return Stop(FetchError::kCancelled);
  // No byte past max_bytes is looked at.
  const bool over = data.size() > limits_.max_bytes - read_;
  if (over) data = data.substr(0, static_cast<size_t>(limits_.max_bytes - read_));
  read_ += data.size();
  // Compared after Take, so progress is told only when wanted bytes were delivered, even if the
  // same piece then stops the transfer.
  const uint64_t delivered_before = delivery_.delivered();
  const bool taken = Take(data);
  if (events_ && delivery_.delivered() != delivered_before) {
    events_->OnFetchProgress(delivery_.delivered(), delivery_.wanted());
  }
  if (!taken) return false;
  // Tested before `over`: a piece that both completes the ranges and crosses max_bytes counts as
  // an early finish, not as kTooLarge.
  if (answer_ == RangeAnswer::kWholeResource && delivery_.Complete()) {
    // Every range is here: the rest of the resource is not read.
    finished_early_ = true;
    return false;
  }
  if (over) return Stop(FetchError::kTooLarge);
  return KeepsPace();
}

void RangeAnswerReader::OnEnd() {
  if (stopped_for_ != FetchError::kNone) return;
  if (answer_ == RangeAnswer::kMultipart && reader_->Finish() != MultipartError::kNone) {
    Stop(FetchError::kBadRange);
  } else if (answer_ == RangeAnswer::kSinglePart && part_left_ != 0) {
    Stop(FetchError::kBadRange);
  }
}

bool RangeAnswerReader::OnPart(const ContentRange& range) {
  // The first part sets the resource's total size; a later part naming another size cannot belong
  // to the same resource.
  if (total_ && *total_ != range.total) return Stop(FetchError::kBadRange);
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
  // The first reason stays: when OnPart or OnPartBytes stops inside Feed, the kBadRange that Take
  // adds afterwards changes nothing.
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
      // Surplus bytes are cut off, and the part's own are delivered before the failure: with 10
      // left and 14 arriving, 10 go out and then kBadRange is set.
      const bool longer = data.size() > part_left_;
      if (longer) data = data.substr(0, static_cast<size_t>(part_left_));
      if (!OnPartBytes(data)) return false;
      part_left_ -= data.size();
      return !longer || Stop(FetchError::kBadRange);
    }
    case RangeAnswer::kWholeResource:
      return OnPartBytes(data);
    case RangeAnswer::kNone:
      break;
  }
  return Stop(FetchError::kBadRange);
}

bool RangeAnswerReader::KeepsPace() {
  // Over each window of slow_window_ms, the body bytes read must reach the
  // floor, as for Fetch.
  const auto now = Clock::now();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_).count();
  if (elapsed < static_cast<long long>(limits_.slow_window_ms)) return true;
  // The floor grows with the time really elapsed: at 1024 bytes a second, 60000 ms ask for 61440
  // bytes and 90000 ms for 92160. It is judged only when a piece arrives.
  const uint64_t floor = limits_.slow_floor_bytes_per_second * static_cast<uint64_t>(elapsed) / 1000;
  if (read_ - window_bytes_ < floor) return Stop(FetchError::kTooSlow);
  window_start_ = now;
  window_bytes_ = read_;
  return true;
}

}  // namespace varnelo
