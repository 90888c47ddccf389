// The form of the maker's keys as the repository's documents carry them:
// ECDSA on the curve P-256 (secp256r1) with SHA-256.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnelo {

// The DER SubjectPublicKeyInfo of a P-256 key: these 27 bytes (SEQUENCE,
// the algorithm id-ecPublicKey with the named curve prime256v1, BIT STRING
// of 66 bytes, uncompressed point 0x04), then X and Y of 32 bytes each.
inline constexpr std::string_view kP256SpkiPrefix{
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00\x04",
    27};
inline constexpr size_t kP256SpkiSize = 91;
// A signature: r then s, each 32 bytes, big-endian.
inline constexpr size_t kP256SignatureSize = 64;

// Whether `der` has the form above (whether the point lies on the curve is
// for whoever checks a signature with it).
[[nodiscard]] inline bool IsP256PublicKeyDer(std::string_view der) {
  return der.size() == kP256SpkiSize && der.substr(0, kP256SpkiPrefix.size()) == kP256SpkiPrefix;
}

}  // namespace varnelo
