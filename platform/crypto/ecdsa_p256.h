// Checking an ECDSA signature on the curve P-256 (secp256r1) with SHA-256,
// through the system's cryptography API (CNG).
#pragma once

#include <cstddef>
#include <string_view>

#include "format/p256_key.h"
#include "platform/crypto/cng.h"
#include "platform/platform_failures.h"

namespace varnelo {

// Whether `signature_r_s` is the signature of `public_key_spki` (DER
// SubjectPublicKeyInfo, exactly as above) over the SHA-256 of `message`.
// Anything but kValid means the message must not be trusted. A signature of
// another size than 64 bytes is kInvalid. With kSystemError, `why` (when
// given) gets the call that failed: the system, not the signature, is at
// fault, and the user is to be told so.
[[nodiscard]] SignatureCheck VerifyP256Signature(std::string_view public_key_spki,
                                                 std::string_view message,
                                                 std::string_view signature_r_s,
                                                 CngFailure* why = nullptr);

}  // namespace varnelo
