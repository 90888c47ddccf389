// Stand-ins for the maker's keys and signatures in the run's readers: a
// signature holds for exactly one key and one message, and a check can be
// made to report that the system cannot check signatures at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "format/p256_key.h"
#include "update/list_policy.h"

namespace varnelo::test {

// A key of the P-256 DER form whose last byte tells it apart.
inline std::string FakeKey(char tag) {
  std::string key(kP256SpkiPrefix);
  key.resize(kP256SpkiSize, '\x07');
  key.back() = tag;
  return key;
}

// 64 bytes made of the key and the message.
inline std::string FakeSign(std::string_view key, std::string_view message) {
  const size_t h = std::hash<std::string>{}(std::string(key) + '\0' + std::string(message));
  std::string signature = std::to_string(h);
  signature.resize(kP256SignatureSize, '#');
  return signature;
}

inline SignatureVerdict FakeCheck(std::string_view key, std::string_view message,
                                  std::string_view signature) {
  return {signature == FakeSign(key, message), std::nullopt};
}

// What a check reports when the system's cryptography cannot be used.
inline RunFailure SystemCannotCheck() {
  return Failure(RunError::kCryptoUnavailable, L"bcrypt.dll", L"BCryptVerifySignature", 1168);
}

}  // namespace varnelo::test
