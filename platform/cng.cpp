/*
 * Loads bcrypt.dll once per process and computes SHA-256 through the functions found in it. The
 * hasher's constructor opens the provider, asks how much memory a hash object needs and creates
 * the hash. Add then feeds it and Finish takes the digest. An empty hash_ is the one sign of
 * failure, whichever step it came from.
 */
#include "platform/cng.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/module_function.h"

namespace varnelo {
namespace {

std::optional<CngFunctions> LoadCng() {
  // Never freed: the functions are handed out for the life of the process.
  const HMODULE module = LoadSystemFolderLibrary(L"bcrypt.dll");
  if (module == nullptr) return std::nullopt;
  CngFunctions f;
  const bool complete =
      ResolveExport(module, "BCryptOpenAlgorithmProvider", f.OpenAlgorithmProvider) &&
      ResolveExport(module, "BCryptCloseAlgorithmProvider", f.CloseAlgorithmProvider) &&
      ResolveExport(module, "BCryptGetProperty", f.GetProperty) &&
      ResolveExport(module, "BCryptCreateHash", f.CreateHash) &&
      ResolveExport(module, "BCryptHashData", f.HashData) &&
      ResolveExport(module, "BCryptFinishHash", f.FinishHash) &&
      ResolveExport(module, "BCryptDestroyHash", f.DestroyHash) &&
      ResolveExport(module, "BCryptImportKeyPair", f.ImportKeyPair) &&
      ResolveExport(module, "BCryptDestroyKey", f.DestroyKey) &&
      ResolveExport(module, "BCryptVerifySignature", f.VerifySignature);
  // One missing export makes the whole table unavailable, so a caller that gets the table need not
  // test its pointers one by one.
  if (!complete) return std::nullopt;
  return f;
}

// Status codes for errors and warnings have the top bit set and are negative as a signed number;
// success and informational codes are zero or above.
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

const CngFunctions* Cng() {
  // Initialised once, by whichever thread comes first; the others wait.
  static const std::optional<CngFunctions> functions = LoadCng();
  return functions ? &*functions : nullptr;
}

Sha256Hasher::Sha256Hasher() {
  const CngFunctions* cng = Cng();
  // Each early return here leaves hash_ empty, which Add and Finish test first.
  if (cng == nullptr) return;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(cng->OpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return;
  }
  algorithm_.reset(algorithm);
  DWORD object_length = 0;
  ULONG got = 0;
  if (!Succeeded(cng->GetProperty(algorithm_.get(), BCRYPT_OBJECT_LENGTH,
                                  reinterpret_cast<PUCHAR>(&object_length), sizeof object_length,
                                  &got, 0))) {
    return;
  }
  object_ = std::make_unique<UCHAR[]>(object_length);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(
          cng->CreateHash(algorithm_.get(), &hash, object_.get(), object_length, nullptr, 0, 0))) {
    return;
  }
  hash_.reset(hash);
}

bool Sha256Hasher::Add(const void* data, size_t size) {
  if (!hash_) return false;
  // The cast is for the parameter's type only: BCryptHashData takes a non-const pointer but just
  // reads the bytes.
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  // BCryptHashData takes at most 4 GiB - 1 bytes at a time.
  while (size > 0) {
    const ULONG piece =
        static_cast<ULONG>(std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
    if (!Succeeded(Cng()->HashData(hash_.get(), bytes, piece, 0))) {
      // With the hash dropped, Finish cannot return a digest of only part of the data.
      hash_.reset();
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

std::optional<Sha256Digest> Sha256Hasher::Finish() {
  if (!hash_) return std::nullopt;
  Sha256Digest digest;
  const bool done = Succeeded(
      Cng()->FinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
  // A finished hash takes no more data, so it goes whether or not the call succeeded; a second
  // Finish gives nullopt.
  hash_.reset();
  if (!done) return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> Sha256Of(std::string_view bytes) {
  Sha256Hasher hasher;
  if (!hasher.Add(bytes.data(), bytes.size())) return std::nullopt;
  return hasher.Finish();
}

}  // namespace varnelo
