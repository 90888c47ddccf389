// UTF-8 <-> UTF-16 conversions, independent of any platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, so this never fails.
std::string Utf16ToUtf8(std::u16string_view text);

// Strict UTF-8 to UTF-16: nullopt for any ill-formed sequence (overlong forms,
// surrogates, code points above U+10FFFF, truncated sequences included).
// Code points above U+FFFF become surrogate pairs.
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view bytes);

// Lenient UTF-8 to UTF-16: each byte that starts no well-formed sequence
// becomes U+FFFD, so this never fails.
std::u16string Utf8ToUtf16(std::string_view bytes);

// The same decoding, telling where it failed: false at the first ill-formed
// sequence, with that sequence's first byte in *bad_byte. With `out` null it
// only validates.
bool DecodeUtf8Strict(std::string_view bytes, std::u16string* out, uint8_t* bad_byte);

// The well-formed UTF-8 sequence at the start of `bytes`: its code point and
// its length in bytes; length 0 when none starts there (an ill-formed or
// truncated sequence, or no bytes). The one strict decoder: every function
// here that reads UTF-8 goes through it.
struct Utf8Sequence {
  char32_t code_point = 0;
  size_t length = 0;
};
[[nodiscard]] Utf8Sequence DecodeUtf8Sequence(std::string_view bytes);

[[nodiscard]] bool IsValidUtf8(std::string_view bytes);

// The text, fit to be shown on a terminal or in a log: bytes that are not
// valid UTF-8 and control characters (below 0x20, and 0x7F) are written as
// \xNN (upper-case hexadecimal); everything else is kept.
[[nodiscard]] std::string PrintableUtf8(std::string_view bytes);

// ASCII-only widening and narrowing, for texts known to be ASCII.
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace varnelo
