/*
 * Verifies a P-256 signature in stages: form of the key and signature, hash of the message, import
 * of the key, and the check itself. The stages run in this order so that malformed input is
 * answered before the system's cryptography is needed. A failing system call is mostly kept apart
 * from a bad signature by returning kSystemError with the call in `why`.
 */
#include "platform/crypto/ecdsa_p256.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <optional>
#include <utility>

namespace varnelo {
namespace {

// Not in every SDK's headers; the value is fixed by Windows.
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

SignatureCheck VerifyP256Signature(std::string_view public_key_spki, std::string_view message,
                                   std::string_view signature_r_s, CngFailure* why) {
  // The copy into the blob below takes 64 bytes after the prefix with no length check of its own,
  // so it depends on this test.
  if (!IsP256PublicKeyDer(public_key_spki)) return SignatureCheck::kBadKey;
  if (signature_r_s.size() != kP256SignatureSize) return SignatureCheck::kInvalid;
  const auto system_error = [why](CngFailure failure) {
    if (why != nullptr) *why = std::move(failure);
    return SignatureCheck::kSystemError;
  };
  const CngFunctions* cng = Cng();
  if (cng == nullptr) return system_error(*CngLoadFailure());

  Sha256Hasher hasher;
  const std::optional<Sha256Digest> digest =
      hasher.Add(message.data(), message.size()) ? hasher.Finish() : std::nullopt;
  if (!digest) return system_error(hasher.failure().value_or(CngFailure{L"SHA-256", 0}));

  UniqueCngAlgorithm algorithm;
  {
    BCRYPT_ALG_HANDLE h = nullptr;
    const NTSTATUS status = cng->OpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (!Succeeded(status)) {
      return system_error(
          CngCallFailure(L"BCryptOpenAlgorithmProvider " BCRYPT_ECDSA_P256_ALGORITHM, status));
    }
    algorithm.reset(h);
  }

  // BCRYPT_ECCKEY_BLOB, then X and Y: the point as the key info holds it.
  struct {
    BCRYPT_ECCKEY_BLOB header;
    UCHAR point[64];
  } blob{};
  // The import reads X directly after the header, so there must be no padding: 8 bytes of header
  // and 64 of point make 72.
  static_assert(sizeof blob == sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  // The length of one coordinate, not of the whole point.
  blob.header.cbKey = 32;
  std::memcpy(blob.point, public_key_spki.data() + kP256SpkiPrefix.size(), sizeof blob.point);
  // Declared after the algorithm, so it is destroyed before the provider it came from is closed.
  UniqueCngKey key;
  {
    BCRYPT_KEY_HANDLE h = nullptr;
    // Windows refuses a point off the curve here; Wine accepts it, and the
    // verification below then fails.
    if (!Succeeded(cng->ImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &h,
                                      reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0))) {
      return SignatureCheck::kBadKey;
    }
    key.reset(h);
  }

  Sha256Digest hash = *digest;
  UCHAR signature[kP256SignatureSize];
  std::memcpy(signature, signature_r_s.data(), sizeof signature);
  const NTSTATUS status =
      cng->VerifySignature(key.get(), nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                           signature, sizeof signature, 0);
  if (Succeeded(status)) return SignatureCheck::kValid;
  // Only this status speaks against the signature; other failures say that the check could not be
  // carried out.
  if (status == kStatusInvalidSignature) return SignatureCheck::kInvalid;
  return system_error(CngCallFailure(L"BCryptVerifySignature", status));
}

}  // namespace varnelo
