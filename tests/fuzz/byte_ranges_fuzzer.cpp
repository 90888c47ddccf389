// The multipart/byteranges reader and the boundary of a Content-Type against
// arbitrary server bytes. The first input byte picks how the body is cut into
// network reads; the input's first line is the Content-Type value, the rest
// the body. However the body is cut, the outcome must be the one of reading
// it whole, no part may get more bytes than its Content-Range holds, and no
// byte may come outside a part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ranges/byte_ranges.h"
#include "tests/byte_ranges_feed.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 17;  // 0: all at once
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t line_end = input.find('\n');
  const std::string_view content_type = input.substr(0, line_end);
  const std::string_view body =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const std::optional<std::string> boundary = varnelo::MultipartBoundary(content_type);
  if (boundary) {
    Check(varnelo::IsMultipartByteRanges(content_type));
    Check(!boundary->empty() && boundary->size() <= varnelo::kMaxBoundaryBytes);
    Check(boundary->back() != ' ');
    Check(boundary->find_first_of("\r\n\"\\") == std::string::npos);
  }
  // Without a boundary of its own the body is read with nginx's first one.
  const std::string used = boundary.value_or("00000000000000000001");

  const varnelo::test::MultipartOutcome whole = varnelo::test::ReadMultipart(used, body, 0);
  Check(whole.fault.empty());
  Check(varnelo::test::ReadMultipart(used, body, piece) == whole);
  Check(varnelo::test::ReadMultipart(used, body, 1) == whole);
  return 0;
}
