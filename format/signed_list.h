// The maker's signature on the file list.
//
// A signed list is a MessagePack map of exactly three entries, in this order:
//   "files"      the map of relative paths to MD5 texts, as in an unsigned list
//   "published"  unsigned integer, seconds since 1970 (UTC); later lists carry
//                larger values
//   "signature"  bin 8 of 64 bytes: r then s, 32 bytes each, big-endian
// The signature is ECDSA on P-256 over the SHA-256 of every byte before the
// key "signature", and nothing follows its value. So the signed bytes are the
// document without its last 76 bytes, and those 76 bytes are always
// kListSignatureHeader followed by the signature. Readers that know only
// "files" ignore the other two entries.
//
// The installer checks the signature with the maker's public key compiled
// into it (installer/repository_setting.h); without one, lists are not
// checked. The publisher makes the signature (tools/publish/signing/signing_key.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "format/format_failures.h"

namespace varnelo {

// fixstr "signature", then the header of a bin 8 of 64 bytes.
inline constexpr std::string_view kListSignatureHeader{"\xA9signature\xC4\x40", 12};
inline constexpr size_t kListSignatureSize = 64;
inline constexpr size_t kListSignatureTrailerSize =
    kListSignatureHeader.size() + kListSignatureSize;
// fixmap of three entries: the only root a signed list has.
inline constexpr char kSignedListRootHeader = '\x83';

struct SignedListSplit {
  SignedListForm form = SignedListForm::kTooShort;
  // With kSigned, views into the document: the bytes the signature covers,
  // and the 64 signature bytes (r then s). Empty otherwise.
  std::string_view signed_bytes;
  std::string_view signature;
};

// Separates a signed list into what was signed and the signature. Checks the
// framing only: whether the signature is right, and whether "files" and
// "published" are well formed, is for the caller to find out.
[[nodiscard]] SignedListSplit SplitSignedList(std::string_view document);

// The signed list: `signed_part` (a root map announced with three entries,
// "files" and "published" written), then "signature" -> bin 8 of the 64
// bytes r then s. Throws std::invalid_argument for a signature of any other
// size.
[[nodiscard]] std::string AppendListSignature(std::string_view signed_part,
                                              std::string_view signature_r_s);

// Whether a list document is in the signed form (its framing; the signature
// is not checked).
[[nodiscard]] bool IsSignedList(std::string_view document);

}  // namespace varnelo
