// The failures of the platform seams that a Windows error code alone does not
// say, each with its name for logs and test output (lower-case words joined
// by hyphens). Users read the installer's texts (installer/user_texts.h),
// never these. Every other failure of this layer is a Windows error code
// (system_result.h says the shape), or Winsock's error number (WinsockError,
// socket.h); SystemErrorText (system_error.h) has the system's words for
// both.
#pragma once

#include <cstdint>
#include <string>

namespace varnelo {

// Why the system's cryptography cannot be used (cng.h): the call that
// failed, with what it was asked for ("LoadLibrary bcrypt.dll",
// "GetProcAddress BCryptHashData", "BCryptOpenAlgorithmProvider SHA256",
// "BCryptCreateHash"), and its error.
struct CngFailure {
  std::wstring call;
  // The Windows error code of that call (a CNG status as the error code it
  // stands for); 0 when there is none.
  uint32_t system_error = 0;
};

// A signature's check (ecdsa_p256.h).
enum class SignatureCheck {
  kValid,        // the key's owner signed exactly these bytes
  kInvalid,      // the signature does not belong to these bytes and this key
  kBadKey,       // not the SubjectPublicKeyInfo of a P-256 point
  kSystemError,  // bcrypt.dll or its ECDSA provider is not usable
};

const char* to_string(SignatureCheck check);

}  // namespace varnelo
