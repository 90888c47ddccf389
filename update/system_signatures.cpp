// The run's readers of the list and of the packs' index with the maker's
// signatures checked through the system's cryptography (CNG); what they
// decide is platform-free (list_policy.cpp, fetching/pack_sources.cpp).
#include "platform/crypto/ecdsa_p256.h"
#include "update/fetching/pack_sources.h"
#include "update/list_policy.h"
#include "update/result_failures.h"

namespace varnelo {
namespace {

static_assert(kMaxPlainPathLength == MAX_PATH);
static_assert(kPathTooLongError == ERROR_FILENAME_EXCED_RANGE);

// A key that is not a P-256 point signs nothing; a system that cannot check
// a signature gives no verdict.
SignatureVerdict SystemSignatureVerdict(std::string_view public_key, std::string_view message,
                                        std::string_view signature) {
  CngFailure why;
  switch (VerifyP256Signature(public_key, message, signature, &why)) {
    case SignatureCheck::kValid:
      return {true, std::nullopt};
    case SignatureCheck::kSystemError:
      return {false, CryptoFailure(why)};
    case SignatureCheck::kInvalid:
    case SignatureCheck::kBadKey:
      break;
  }
  return {false, std::nullopt};
}

}  // namespace

ListReading ReadFileList(std::string_view document, const ListPolicy& policy) {
  return ReadFileList(document, policy, SystemSignatureVerdict);
}

PackSourcesReading ReadPackSources(std::string_view index_bytes, const Sha256Digest& list_sha256,
                                   const std::vector<ListEntry>& entries,
                                   std::string_view public_key) {
  return ReadPackSources(index_bytes, list_sha256, entries, public_key, SystemSignatureVerdict);
}

}  // namespace varnelo
