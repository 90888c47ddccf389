// Feeding a multipart/byteranges reader the way a connection does: the body
// cut into reads of a chosen size, then its end. Shared by the reader's tests
// and its fuzz target, which compare the outcome of different cuttings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ranges/byte_ranges.h"

namespace varnelo::test {

// What a reader made of a body: each part as "FIRST-LAST/TOTAL=" and its
// bytes, the parts separated by a blank, then " | " and the reader's final
// error (after Finish). `fault` is the first broken contract of the sink's
// calls; empty when none.
struct MultipartOutcome {
  std::string text;
  std::string fault;
  bool operator==(const MultipartOutcome&) const = default;
};

// Records the parts, checking that no bytes come outside a part, none are
// empty, and a part gets no more than its Content-Range holds. Stops the
// reading at part number `stop_at_part` (from 1) or once `stop_after_bytes`
// bytes have come, when given.
class RecordingPartSink final : public ByteRangesPartSink {
 public:
  bool OnPart(const ContentRange& range) override {
    if (in_part_ && left_ != 0) Fault("a part began before the last one was whole");
    ++parts_;
    if (!outcome_.text.empty()) outcome_.text.push_back(' ');
    outcome_.text.append(std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                         std::to_string(range.total) + "=");
    in_part_ = true;
    left_ = range.last - range.first + 1;
    return parts_ != stop_at_part;
  }
  bool OnPartBytes(std::string_view bytes) override {
    if (!in_part_) Fault("bytes outside a part");
    if (bytes.empty()) Fault("an empty piece");
    if (bytes.size() > left_) Fault("more bytes than the part's Content-Range holds");
    left_ -= std::min<uint64_t>(left_, bytes.size());
    outcome_.text.append(bytes);
    bytes_ += bytes.size();
    return bytes_ < stop_after_bytes;
  }

  size_t stop_at_part = 0;
  uint64_t stop_after_bytes = UINT64_MAX;

  MultipartOutcome Finish(MultipartError error) {
    outcome_.text.append(" | ").append(to_string(error));
    return outcome_;
  }

 private:
  void Fault(const char* what) {
    if (outcome_.fault.empty()) outcome_.fault = what;
  }

  MultipartOutcome outcome_;
  size_t parts_ = 0;
  bool in_part_ = false;
  uint64_t left_ = 0;
  uint64_t bytes_ = 0;
};

// Feeds `body` to a new reader for `boundary` in reads of `piece` bytes (0:
// all at once), stopping at the first error, then ends the body.
inline MultipartOutcome ReadMultipart(std::string_view boundary, std::string_view body,
                                      size_t piece, RecordingPartSink sink = {}) {
  MultipartByteRangesReader reader(boundary);
  MultipartError error = MultipartError::kNone;
  for (size_t pos = 0; pos < body.size() && error == MultipartError::kNone;) {
    const size_t n = piece == 0 ? body.size() - pos : std::min(piece, body.size() - pos);
    error = reader.Feed(body.substr(pos, n), sink);
    pos += n;
  }
  if (error == MultipartError::kNone) error = reader.Finish();
  MultipartOutcome outcome = sink.Finish(error);
  if (reader.error() != error) outcome.fault = "error() is not what Feed or Finish said";
  if (reader.Complete() != (error == MultipartError::kNone)) {
    outcome.fault = "Complete() without the closing boundary, or an error with it";
  }
  return outcome;
}

}  // namespace varnelo::test
