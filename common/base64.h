// Base64 of RFC 4648 (A-Z a-z 0-9 + /, "=" padding): the one codec of the
// repository's texts. Remote names are built on it (format/remote_name.h), and
// the maker's public key is written in it (VARNELO_LIST_PUBLIC_KEY).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

enum class Base64Lines {
  kOneLine,  // no line breaks at all
  // The MIME form: CR LF after every 19th complete 3-byte group (76
  // characters), also at the very end; the padded final group is never
  // followed by CR LF.
  kBrokenEvery76,
};

// The bytes in Base64, padded with "=" to a multiple of four characters.
[[nodiscard]] std::string EncodeBase64(std::string_view bytes,
                                       Base64Lines lines = Base64Lines::kOneLine);

// Lenient: every character outside the alphabet is skipped wherever it
// stands (line breaks, blanks, and "=", which does not end the data); every
// four digits give three bytes, two or three leftover digits one or two
// bytes, and bits that do not fill a byte are dropped. Never fails.
[[nodiscard]] std::string DecodeBase64Lenient(std::string_view text);

// Strict: nullopt for any character outside the alphabet (line breaks and
// blanks included), a length that is not a multiple of four, padding
// anywhere but at the end, and unused bits that are not zero, so that every
// byte string has exactly one accepted text: the one EncodeBase64 writes in
// one line.
[[nodiscard]] std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace varnelo
