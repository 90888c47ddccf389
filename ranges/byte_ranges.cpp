/*
 * Writes the value of a Range header and reads a multipart/byteranges body. MultipartBoundary
 * takes the boundary from the Content-Type; a reader built on it gets the body through Feed in
 * pieces of any size, keeping its state, partial line and partial delimiter match between calls.
 * It goes from the preamble to a part's head, its data and the delimiter, then to the next head or
 * the epilogue. Part bytes go to the sink as they are recognized. Finish belongs after the last
 * piece, as it alone reports a body cut short.
 */
#include "ranges/byte_ranges.h"

#include <algorithm>

#include "http/http_text.h"

namespace varnelo {
namespace {

using http_text::IsBlank;
using http_text::TrimBlanks;

// RFC 9110 token characters, for parameter and header names.
bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// RFC 2046's bcharsnospace; a boundary may also hold blanks, but not last.
bool IsBoundaryChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=?").find(c) != std::string_view::npos;
}

bool IsBoundary(std::string_view text) {
  // Blanks may stand inside, but CR and LF are refused: ReadPartData relies on a delimiter whose
  // only CR is its first byte.
  if (text.empty() || text.size() > kMaxBoundaryBytes || text.back() == ' ') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || IsBoundaryChar(c); });
}

// The media type of a Content-Type value, and its parameters after it.
std::string_view MediaType(std::string_view content_type, std::string_view& parameters) {
  const size_t semicolon = content_type.find(';');
  parameters = semicolon == std::string_view::npos ? std::string_view()
                                                   : content_type.substr(semicolon + 1);
  // Without a semicolon the count is npos, and substr takes the whole text.
  return TrimBlanks(content_type.substr(0, semicolon));
}

// One parameter from the front of `rest` ("name=value" up to the next ';' or
// the end, blanks around each allowed); false when it has another form. A
// quoted value loses its quotes and backslashes.
bool TakeParameter(std::string_view& rest, std::string_view& name, std::string& value) {
  // `name` stays a view into the text behind `rest`, while `value` is a copy, as dropping
  // backslashes changes it. From "a=1; boundary=x" the first call takes "a" and "1" and leaves "
  // boundary=x".
  rest = TrimBlanks(rest);
  const size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return false;
  name = TrimBlanks(rest.substr(0, equals));
  if (!IsToken(name)) return false;
  rest = TrimBlanks(rest.substr(equals + 1));
  value.clear();
  if (!rest.empty() && rest.front() == '"') {
    size_t i = 1;
    for (;; ++i) {
      if (i >= rest.size()) return false;  // no closing quote
      if (rest[i] == '"') break;
      // The character after a backslash is taken as it stands, so an escaped quote does not end
      // the value.
      if (rest[i] == '\\') {
        if (++i >= rest.size()) return false;
      }
      value.push_back(rest[i]);
    }
    rest = TrimBlanks(rest.substr(i + 1));
  } else {
    const size_t end = rest.find(';');
    value = TrimBlanks(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // A token; servers also send a boundary's own separators unquoted.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
          return IsTokenChar(c) || IsBoundaryChar(c);
        })) {
      return false;
    }
  }
  // After a quoted value only a ';' or the end may follow. A ';' with nothing behind it is
  // accepted and leaves `rest` empty.
  if (!rest.empty()) {
    if (rest.front() != ';') return false;
    rest.remove_prefix(1);
  }
  return true;
}

}  // namespace

std::optional<std::string> RangeHeaderValue(std::span<const ByteRange> ranges) {
  if (ranges.empty()) return std::nullopt;
  std::string value = "bytes=";
  for (const ByteRange& range : ranges) {
    // Size 0 is refused first, since size - 1 would wrap. The limit is tested by subtraction,
    // because first + size could overflow before it was compared.
    if (range.size == 0 || range.first > kMaxRangeOffset ||
        range.size - 1 > kMaxRangeOffset - range.first) {
      return std::nullopt;
    }
    // "bytes=" is six characters, so a longer value already holds a range. Ranges of 500 bytes at
    // 0 and 1 byte at 1000 give "bytes=0-499,1000-1000".
    if (value.size() > 6) value.push_back(',');
    value.append(std::to_string(range.first)).push_back('-');
    value.append(std::to_string(range.first + (range.size - 1)));
    // Tested within the loop, so the text never runs past the limit by more than one range.
    if (value.size() > kMaxRangeValueBytes) return std::nullopt;
  }
  return value;
}

bool AscendingAndDisjoint(std::span<const ByteRange> ranges) {
  for (size_t i = 1; i < ranges.size(); ++i) {
    const ByteRange& before = ranges[i - 1];
    // Means before.first + before.size > next.first, without a sum that could overflow; the first
    // test keeps the subtraction from wrapping. Ranges that touch pass: 500 bytes at 0, then a
    // range at 500, gives 500 - 500 = 0, which is not below 0.
    if (before.size > ranges[i].first || ranges[i].first - before.size < before.first) return false;
  }
  return true;
}

bool IsMultipartByteRanges(std::string_view content_type) {
  std::string_view parameters;
  return EqualsIgnoreCase(MediaType(content_type, parameters), "multipart/byteranges");
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  std::string_view rest;
  if (!EqualsIgnoreCase(MediaType(content_type, rest), "multipart/byteranges")) return std::nullopt;
  std::optional<std::string> boundary;
  std::string_view name;
  std::string value;
  // Reading goes on after the boundary is found, so a malformed parameter or a second boundary
  // later in the value still refuses the whole. Without any boundary the result stays empty.
  while (!TrimBlanks(rest).empty()) {
    if (!TakeParameter(rest, name, value)) return std::nullopt;
    if (!EqualsIgnoreCase(name, "boundary")) continue;
    if (boundary || !IsBoundary(value)) return std::nullopt;
    boundary = value;
  }
  return boundary;
}

// The delimiter starts with the line break before the dashes, because that break belongs to the
// boundary and not to the part's bytes. `boundary` must hold no CR, as one from MultipartBoundary
// does.
MultipartByteRangesReader::MultipartByteRangesReader(std::string_view boundary)
    : delimiter_("\r\n--" + std::string(boundary)) {}

MultipartError MultipartByteRangesReader::Feed(std::string_view data, ByteRangesPartSink& sink) {
  // The first error sticks: later calls return it without looking at `data`.
  if (error_ == MultipartError::kNone) error_ = Read(data, sink);
  return error_;
}

MultipartError MultipartByteRangesReader::Finish() {
  // Only a closing boundary leads to the epilogue, so a body that ends right after a complete part
  // still counts as truncated.
  if (error_ == MultipartError::kNone && state_ != State::kEpilogue) {
    error_ = MultipartError::kTruncated;
  }
  return error_;
}

// Appends to line_ up to the next LF and returns true once the line is whole. False with `over`
// unset means the data ran out: the piece stays in line_ for the next call, so callers clear line_
// only after a whole line. The budget is charged piece by piece and includes the line ends.
bool MultipartByteRangesReader::TakeLine(std::string_view data, size_t& pos, size_t& budget,
                                         bool& over) {
  const size_t lf = data.find('\n', pos);
  const size_t end = lf == std::string_view::npos ? data.size() : lf + 1;
  over = end - pos > budget;
  if (over) return false;
  budget -= end - pos;
  line_.append(data.substr(pos, end - pos));
  pos = end;
  if (lf == std::string_view::npos) return false;
  // Stripping waits for the LF, so a CR and LF split between two calls are still removed together.
  // A bare LF ends a line too.
  line_.pop_back();
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

MultipartError MultipartByteRangesReader::OnPreambleLine() {
  // The first boundary line: "--" boundary, then blanks (RFC 2046's
  // transport padding) before the line end.
  const std::string_view dash_boundary = std::string_view(delimiter_).substr(2);
  const std::string_view line = line_;
  // The CR LF of delimiter_ is left out above, as the first boundary may open the body. A line
  // that does not start with the dashes and boundary is preamble, and the state stays as it is.
  if (line.substr(0, dash_boundary.size()) != dash_boundary) return MultipartError::kNone;
  const std::string_view rest = line.substr(dash_boundary.size());
  if (rest.substr(0, 2) == "--") return MultipartError::kNoParts;
  if (!TrimBlanks(rest).empty()) return MultipartError::kInvalidBoundaryLine;
  return BeginPartHead();
}

// Drops what the previous part's head left. head_budget_ is not renewed here, because the rest of
// the boundary line and the head after it draw on the same budget.
MultipartError MultipartByteRangesReader::BeginPartHead() {
  state_ = State::kPartHead;
  headers_.clear();
  head_lines_ = 0;
  return MultipartError::kNone;
}

MultipartError MultipartByteRangesReader::OnHeadLine(ByteRangesPartSink& sink) {
  if (!line_.empty()) {
    // Folded lines count as well, so continuations cannot get round the limit.
    if (++head_lines_ > kMaxPartHeadLines) return MultipartError::kTooManyPartHeaderLines;
    for (char c : line_) {
      // TakeLine has already removed the CR of the line end, so one found here stands inside the
      // line.
      if (c == '\0' || c == '\r') return MultipartError::kInvalidPartHeader;
    }
    if (IsBlank(line_.front())) {
      // A folded continuation of the previous header's value.
      if (headers_.empty()) return MultipartError::kInvalidPartHeader;
      const std::string_view more = TrimBlanks(line_);
      std::string& value = headers_.back().value;
      if (!more.empty()) {
        if (!value.empty()) value.push_back(' ');
        value.append(more);
      }
      return MultipartError::kNone;
    }
    const size_t colon = line_.find(':');
    if (colon == std::string::npos) return MultipartError::kInvalidPartHeader;
    const std::string_view name = std::string_view(line_).substr(0, colon);
    if (!IsToken(name)) return MultipartError::kInvalidPartHeader;
    headers_.push_back(HttpHeader{std::string(name),
                                  std::string(TrimBlanks(std::string_view(line_).substr(colon + 1)))});
    return MultipartError::kNone;
  }
  // The empty line: the part's bytes follow.
  const HttpHeader* content_range = nullptr;
  for (const HttpHeader& header : headers_) {
    if (!EqualsIgnoreCase(header.name, "Content-Range")) continue;
    // A second Content-Range is refused even when it repeats the first.
    if (content_range) return MultipartError::kInvalidContentRange;
    content_range = &header;
  }
  if (!content_range) return MultipartError::kMissingContentRange;
  const std::optional<ContentRange> range = ParseContentRange(content_range->value);
  if (!range) return MultipartError::kInvalidContentRange;
  // content_range points into headers_, so the clearing must wait until its value is parsed.
  headers_.clear();
  ++parts_;
  state_ = State::kPartData;
  // Both ends are included: a range of 0-499 has 499 - 0 + 1 = 500 bytes.
  part_left_ = range->last - range->first + 1;
  held_ = 0;
  // The sink learns the range before it gets any of the part's bytes.
  if (!sink.OnPart(*range)) return MultipartError::kStoppedByReceiver;
  return MultipartError::kNone;
}

MultipartError MultipartByteRangesReader::ReadPartData(std::string_view data, size_t& pos,
                                                       ByteRangesPartSink& sink) {
  // delimiter_ begins with the only CR it holds, so a match that fails
  // leaves no later start within the bytes it held: they are the part's.
  while (pos < data.size() && part_left_ > 0) {
    if (held_ == 0) {
      // The window ends with the part, so bytes after it are left for ReadDelimiter. Everything
      // before a CR goes to the sink in one piece, while the CR is held back because it may begin
      // a delimiter.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(part_left_, data.size() - pos));
      const std::string_view window = data.substr(pos, n);
      const size_t cr = window.find('\r');
      const size_t plain = cr == std::string_view::npos ? n : cr;
      if (plain > 0) {
        if (!sink.OnPartBytes(window.substr(0, plain))) return MultipartError::kStoppedByReceiver;
        pos += plain;
        part_left_ -= plain;
      }
      if (cr != std::string_view::npos) {
        held_ = 1;
        ++pos;
        // A held byte counts against the part at once, though the sink has not had it yet. It gets
        // there when the match fails, or from ReadDelimiter when the part ends first.
        --part_left_;
      }
      continue;
    }
    if (data[pos] == delimiter_[held_]) {
      ++held_;
      ++pos;
      --part_left_;
      // The boundary inside the part's bytes: the part ended short.
      if (held_ == delimiter_.size()) return MultipartError::kPartLengthMismatch;
      continue;
    }
    // Held bytes equal the start of the delimiter, so they are sent from there even if they came
    // in an earlier call. data[pos] is not consumed: in CR CR LF the second CR fails the match and
    // must be looked at again as a possible start.
    if (!sink.OnPartBytes(std::string_view(delimiter_).substr(0, held_))) {
      return MultipartError::kStoppedByReceiver;
    }
    held_ = 0;
  }
  if (part_left_ == 0) {
    // What is still held is the part's own once the delimiter follows it:
    // a delimiter cannot begin inside another.
    state_ = State::kDelimiter;
    matched_ = 0;
  }
  return MultipartError::kNone;
}

MultipartError MultipartByteRangesReader::ReadDelimiter(std::string_view data, size_t& pos,
                                                        ByteRangesPartSink& sink) {
  while (pos < data.size() && matched_ < delimiter_.size()) {
    // The delimiter must follow the part's last byte directly; anything else means the part does
    // not have the length its Content-Range gave.
    if (data[pos] != delimiter_[matched_]) return MultipartError::kPartLengthMismatch;
    ++matched_;
    ++pos;
  }
  // The data ran out within the delimiter; matched_ keeps the place for the next call.
  if (matched_ < delimiter_.size()) return MultipartError::kNone;
  // A part that ends in CR LF arrives here with held_ at 2. Those two bytes are sent now, before
  // the sink hears of another part.
  if (held_ > 0) {
    if (!sink.OnPartBytes(std::string_view(delimiter_).substr(0, held_))) {
      return MultipartError::kStoppedByReceiver;
    }
    held_ = 0;
  }
  state_ = State::kBoundaryRest;
  head_budget_ = kMaxPartHeadBytes;
  return MultipartError::kNone;
}

MultipartError MultipartByteRangesReader::Read(std::string_view data, ByteRangesPartSink& sink) {
  size_t pos = 0;
  // Each round lets the current state consume some bytes and perhaps change the state, so one call
  // can pass through several parts.
  while (pos < data.size()) {
    MultipartError error = MultipartError::kNone;
    switch (state_) {
      case State::kPreamble: {
        bool over = false;
        if (!TakeLine(data, pos, preamble_budget_, over)) {
          if (over) return MultipartError::kPreambleTooLong;
          break;
        }
        // Set on each whole preamble line, though only the one that opens the first part makes use
        // of it.
        head_budget_ = kMaxPartHeadBytes;
        error = OnPreambleLine();
        line_.clear();
        break;
      }
      case State::kBoundaryRest:
      case State::kBoundaryLf:
      case State::kClosing: {
        // The rest of a boundary line is read byte by byte: blanks are skipped, CR LF or a bare LF
        // starts a head, and "--" closes the body. Each byte is charged, so endless padding ends
        // in an error.
        if (head_budget_ == 0) return MultipartError::kPartHeadTooLarge;
        --head_budget_;
        const char c = data[pos++];
        if (state_ == State::kClosing) {
          if (c != '-') return MultipartError::kInvalidBoundaryLine;
          state_ = State::kEpilogue;
        } else if (state_ == State::kBoundaryLf) {
          if (c != '\n') return MultipartError::kInvalidBoundaryLine;
          error = BeginPartHead();
        } else if (c == '-') {
          state_ = State::kClosing;
        } else if (c == '\r') {
          state_ = State::kBoundaryLf;
        } else if (c == '\n') {
          error = BeginPartHead();
        } else if (!IsBlank(c)) {
          return MultipartError::kInvalidBoundaryLine;
        }
        break;
      }
      case State::kPartHead: {
        bool over = false;
        if (!TakeLine(data, pos, head_budget_, over)) {
          if (over) return MultipartError::kPartHeadTooLarge;
          break;
        }
        error = OnHeadLine(sink);
        line_.clear();
        break;
      }
      case State::kPartData:
        error = ReadPartData(data, pos, sink);
        break;
      case State::kDelimiter:
        error = ReadDelimiter(data, pos, sink);
        break;
      case State::kEpilogue:
        // Skipped, within its bound: a body that goes on after its closing
        // boundary is no answer to wait for.
        if (data.size() - pos > epilogue_budget_) return MultipartError::kEpilogueTooLong;
        // The budget carries over between calls, so it limits the epilogue as a whole and not each
        // piece.
        epilogue_budget_ -= data.size() - pos;
        pos = data.size();
        break;
    }
    if (error != MultipartError::kNone) return error;
  }
  return MultipartError::kNone;
}

const char* to_string(MultipartError error) {
  switch (error) {
    case MultipartError::kNone: return "none";
    case MultipartError::kPreambleTooLong: return "preamble-too-long";
    case MultipartError::kInvalidBoundaryLine: return "invalid-boundary-line";
    case MultipartError::kNoParts: return "no-parts";
    case MultipartError::kPartHeadTooLarge: return "part-head-too-large";
    case MultipartError::kTooManyPartHeaderLines: return "too-many-part-header-lines";
    case MultipartError::kInvalidPartHeader: return "invalid-part-header";
    case MultipartError::kMissingContentRange: return "missing-content-range";
    case MultipartError::kInvalidContentRange: return "invalid-content-range";
    case MultipartError::kPartLengthMismatch: return "part-length-mismatch";
    case MultipartError::kTruncated: return "truncated";
    case MultipartError::kEpilogueTooLong: return "epilogue-too-long";
    case MultipartError::kStoppedByReceiver: return "stopped-by-receiver";
  }
  // Reached only by a value that none of the cases names.
  return "?";
}

}  // namespace varnelo
