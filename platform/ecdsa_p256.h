// Checking an ECDSA signature on the curve P-256 (secp256r1) with SHA-256,
// through the system's cryptography API (CNG).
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
// r then s, each 32 bytes, big-endian.
inline constexpr size_t kP256SignatureSize = 64;

enum class SignatureCheck {
  kValid,        // the key's owner signed exactly these bytes
  kInvalid,      // the signature does not belong to these bytes and this key
  kBadKey,       // not the SubjectPublicKeyInfo of a P-256 point
  kSystemError,  // bcrypt.dll or its ECDSA provider is not usable
};

// Whether `signature_r_s` is the signature of `public_key_spki` (DER
// SubjectPublicKeyInfo, exactly as above) over the SHA-256 of `message`.
// Anything but kValid means the message must not be trusted. A signature of
// another size than 64 bytes is kInvalid.
[[nodiscard]] SignatureCheck VerifyP256Signature(std::string_view public_key_spki,
                                                 std::string_view message,
                                                 std::string_view signature_r_s);

}  // namespace varnelo
