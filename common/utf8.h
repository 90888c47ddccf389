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

// The same decoding, telling where it failed: false at the first ill-formed
// sequence, with that sequence's first byte in *bad_byte. With `out` null it
// only validates.
bool DecodeUtf8Strict(std::string_view bytes, std::u16string* out, uint8_t* bad_byte);

// ASCII-only widening and narrowing, for texts known to be ASCII.
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace varnelo
