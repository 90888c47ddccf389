// Byte ranges of one resource as a request asks for them and as a 206 answer
// brings them: the Range value of a request for a list of ranges, and a
// reader of a multipart/byteranges body (RFC 7233 appendix A over RFC 2046's
// multipart syntax) that takes the body as it arrives and hands out each
// part's bytes without holding the part. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_message.h"

namespace varnelo {

// `size` bytes of a resource, from byte `first` on.
struct ByteRange {
  uint64_t first = 0;
  uint64_t size = 0;
  bool operator==(const ByteRange&) const = default;
};

// The last byte a range may reach: the largest offset that an answer's
// Content-Range can carry back (ParseContentRange reads at most 18 digits).
inline constexpr uint64_t kMaxRangeOffset = 999'999'999'999'999'999ull;
// The longest Range value sent. Servers refuse a request header line past
// 8 KiB (nginx's large_client_header_buffers, Apache's
// LimitRequestFieldSize); "Range: " and the line end fit beside this.
inline constexpr size_t kMaxRangeValueBytes = 8000;

// The Range value that asks for `ranges` in the order given:
// "bytes=0-99,200-299". Nothing for an empty list, a range of size 0, a
// range whose last byte passes kMaxRangeOffset, or a value longer than
// kMaxRangeValueBytes.
std::optional<std::string> RangeHeaderValue(std::span<const ByteRange> ranges);

// Each range starts after the last byte of the one before it (neighbours may
// touch); an empty list is ascending.
bool AscendingAndDisjoint(std::span<const ByteRange> ranges);

// RFC 2046's bound on a boundary's length.
inline constexpr size_t kMaxBoundaryBytes = 70;

// Whether a Content-Type value names multipart/byteranges (in any letter
// case), whatever its parameters.
bool IsMultipartByteRanges(std::string_view content_type);

// The boundary parameter of a multipart/byteranges Content-Type value, as a
// token or a quoted string (`multipart/byteranges; boundary=3d6b6a416f9b5`,
// `...; boundary="a b:c"`): 1 to kMaxBoundaryBytes characters of RFC 2046's
// boundary set, the last not a blank. Nothing when the type is another, or
// the parameter is missing, given twice or breaks those rules, or the
// parameters are not name=value pairs.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// What a multipart body may make its reader hold or skip. The preamble
// (whatever comes before the first boundary line) and the epilogue
// (whatever follows the closing boundary) are bounded in bytes; each
// part's head (the rest of the boundary line before it, its header lines and
// the empty line) in bytes and in lines.
inline constexpr size_t kMaxMultipartPreambleBytes = 16 * 1024;
inline constexpr size_t kMaxMultipartEpilogueBytes = 16 * 1024;
inline constexpr size_t kMaxPartHeadBytes = 8 * 1024;
inline constexpr size_t kMaxPartHeadLines = 32;

enum class MultipartError {
  kNone,
  kPreambleTooLong,          // no boundary line within kMaxMultipartPreambleBytes
  kInvalidBoundaryLine,      // a boundary followed by more than blanks, or "--", and the line end
  kNoParts,                  // the closing boundary before any part
  kPartHeadTooLarge,         // past kMaxPartHeadBytes
  kTooManyPartHeaderLines,   // past kMaxPartHeadLines
  kInvalidPartHeader,        // a header line that is not "name: value" or its continuation
  kMissingContentRange,      // a part without Content-Range
  kInvalidContentRange,      // a Content-Range that ParseContentRange refuses, or two
  kPartLengthMismatch,       // a part's bytes end before or after its Content-Range's last byte
  kTruncated,                // the body ended before the closing boundary
  kEpilogueTooLong,          // past kMaxMultipartEpilogueBytes after the closing boundary
  kStoppedByReceiver,        // the sink stopped the reading
};

const char* to_string(MultipartError error);

// Receives what a MultipartByteRangesReader reads. Either call may return
// false to stop the reading.
class ByteRangesPartSink {
 public:
  virtual ~ByteRangesPartSink() = default;
  // A part begins: the bytes `range.first` to `range.last` follow.
  [[nodiscard]] virtual bool OnPart(const ContentRange& range) = 0;
  // The next bytes of the current part, in order; never empty, never more in
  // all than its Content-Range holds.
  [[nodiscard]] virtual bool OnPartBytes(std::string_view bytes) = 0;
};

// Reads a multipart/byteranges body fed in pieces of any size. Each part's
// bytes are counted against its Content-Range: after exactly that many bytes
// CR LF and the boundary must follow (LF alone is not taken there: the
// part's own last byte may be a CR), and a boundary met earlier (CR LF "--"
// boundary inside the part) ends the part short. Both are
// kPartLengthMismatch. Bytes that could be the start of that boundary are
// held back (at most its length, 4 + the boundary's) and handed out once the
// following bytes show they are the part's own, so a part that ends short
// never hands out a byte of what follows it. Lines of the preamble and of a
// part's head may end in CR LF or LF alone; a preamble and an epilogue
// (whatever follows the closing boundary) are skipped within their bounds.
//
// The reader holds at most one line of the preamble or of a part's head;
// a part's bytes go through as they come, but for those few held back.
class MultipartByteRangesReader {
 public:
  // `boundary` as MultipartBoundary gives it.
  explicit MultipartByteRangesReader(std::string_view boundary);

  // Reads the next body bytes, calling `sink` for what they complete. kNone
  // once all of `data` is read; any other value is the first error, after
  // which the reader reads nothing more and returns it again.
  [[nodiscard]] MultipartError Feed(std::string_view data, ByteRangesPartSink& sink);
  // The body has ended: kNone when the closing boundary was read, else the
  // error (kTruncated when there was none before).
  [[nodiscard]] MultipartError Finish();

  MultipartError error() const { return error_; }
  // The closing boundary was read; what follows is the epilogue.
  bool Complete() const { return state_ == State::kEpilogue; }
  // Parts begun so far.
  size_t parts() const { return parts_; }

 private:
  enum class State {
    kPreamble,      // lines before the first boundary line
    kBoundaryRest,  // after a boundary that ended a part: "--", or blanks and the line end
    kBoundaryLf,    // the LF after a CR of that line
    kClosing,       // the second '-' of "--"
    kPartHead,      // header lines up to the empty line
    kPartData,      // the part's bytes
    kDelimiter,     // CR LF "--" boundary right after the part's last byte
    kEpilogue,
  };

  MultipartError Read(std::string_view data, ByteRangesPartSink& sink);
  // Appends bytes up to and including LF to line_; true when a whole line is
  // there (its LF and one CR before it removed). `budget` is how many more
  // bytes may be taken; passing it gives false with `over` set.
  bool TakeLine(std::string_view data, size_t& pos, size_t& budget, bool& over);
  MultipartError OnPreambleLine();
  MultipartError OnHeadLine(ByteRangesPartSink& sink);
  MultipartError BeginPartHead();
  MultipartError ReadPartData(std::string_view data, size_t& pos, ByteRangesPartSink& sink);
  MultipartError ReadDelimiter(std::string_view data, size_t& pos, ByteRangesPartSink& sink);

  const std::string delimiter_;  // CR LF "--" boundary
  State state_ = State::kPreamble;
  std::string line_;
  std::vector<HttpHeader> headers_;  // of the part head being read
  size_t preamble_budget_ = kMaxMultipartPreambleBytes;
  size_t epilogue_budget_ = kMaxMultipartEpilogueBytes;
  size_t head_budget_ = kMaxPartHeadBytes;
  size_t head_lines_ = 0;
  uint64_t part_left_ = 0;  // bytes of the part not yet looked at
  size_t held_ = 0;         // bytes looked at and held back: delimiter_'s first held_
  size_t matched_ = 0;      // kDelimiter: bytes of delimiter_ read
  size_t parts_ = 0;
  MultipartError error_ = MultipartError::kNone;
};

}  // namespace varnelo
