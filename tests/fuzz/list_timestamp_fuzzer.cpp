// The list's timestamp and the kept trust record on arbitrary bytes. Whatever
// the bytes: no crash, no undefined behaviour; a timestamp it takes writes
// back to exactly the bytes its signature covers, and a record it takes
// writes back to a record that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/list_timestamp.h"
#include "format/list_trust.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool NeverValid(std::string_view, std::string_view, std::string_view) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const varnelo::ParsedListTimestamp parsed = varnelo::ParseListTimestamp(bytes);
  if (parsed.ok()) {
    Check(varnelo::EncodeListTimestamp(parsed.timestamp) == parsed.signed_part);
    Check(parsed.signature.size() == varnelo::kP256SignatureSize);
    // Nothing is signed: the rules take nothing.
    const varnelo::TimestampCheck check = varnelo::CheckListTimestamp(
        bytes, {"k", "b"}, {}, 0, NeverValid);
    Check(check.verdict == varnelo::TimestampVerdict::kBadSignature);
  }
  if (const std::optional<varnelo::KeptTrust> trust = varnelo::ParseKeptTrust(bytes)) {
    Check(varnelo::ParseKeptTrust(varnelo::FormatKeptTrust(*trust)) == trust);
  }
  return 0;
}
