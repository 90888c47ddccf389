// Bytes as hexadecimal text, and back: the one form in which digests are
// written as text (MD5 texts of the list, SHA-256 names of packs and indexes,
// the publisher's records, logs).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnelo {

// Two lower-case hexadecimal digits per byte, high half first.
[[nodiscard]] std::string HexText(std::span<const uint8_t> bytes);

// Whether `c` is a hexadecimal digit of either case.
[[nodiscard]] bool IsHexDigit(char c);

// Fills `out` from `text` of exactly two digits (of either case) per byte of
// `out`; false, with `out` in an unspecified state, for any other text.
[[nodiscard]] bool BytesFromHex(std::string_view text, std::span<uint8_t> out);

// N bytes from 2N hexadecimal digits of either case; nullopt for any other
// text.
template <size_t N>
[[nodiscard]] std::optional<std::array<uint8_t, N>> DigestFromHex(std::string_view text) {
  std::array<uint8_t, N> digest{};
  if (!BytesFromHex(text, digest)) return std::nullopt;
  return digest;
}

}  // namespace varnelo
