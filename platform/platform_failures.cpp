/*
 * Turns the outcome of a signature check into its log name.
 */
#include "platform/platform_failures.h"

namespace varnelo {

const char* to_string(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kValid: return "valid";
    case SignatureCheck::kInvalid: return "invalid";
    case SignatureCheck::kBadKey: return "bad-key";
    case SignatureCheck::kSystemError: return "system-error";
  }
  // Reached only by a value that is no enumerator.
  return "?";
}

}  // namespace varnelo
