// The system's cryptography API (CNG, bcrypt.dll), loaded at run time.
//
// bcrypt.dll is not one of the DLLs that Windows always takes from the system
// folder (KnownDLLs): imported statically, it would be searched for first in
// the program's own folder, where a planted copy would be loaded instead. It
// is therefore never imported; Cng() loads it from the system folder only,
// once per process, and hands out its functions through typed pointers.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/sha256_digest.h"
#include "platform/platform_failures.h"
#include "platform/unique_handle.h"

namespace varnelo {

// The functions of bcrypt.dll that the program calls, with their declared
// types (calling convention included).
struct CngFunctions {
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
  decltype(&::BCryptGetProperty) GetProperty = nullptr;
  decltype(&::BCryptCreateHash) CreateHash = nullptr;
  decltype(&::BCryptHashData) HashData = nullptr;
  decltype(&::BCryptFinishHash) FinishHash = nullptr;
  decltype(&::BCryptDestroyHash) DestroyHash = nullptr;
  decltype(&::BCryptImportKeyPair) ImportKeyPair = nullptr;
  decltype(&::BCryptDestroyKey) DestroyKey = nullptr;
  decltype(&::BCryptVerifySignature) VerifySignature = nullptr;
};

// The functions of bcrypt.dll from the system folder; nullptr when it cannot
// be loaded from there or lacks one of them (CngLoadFailure says which). The
// first call loads it (safe from any thread); it then stays loaded for the
// life of the process, so the pointers never dangle.
[[nodiscard]] const CngFunctions* Cng();
// Why Cng() is nullptr; nullopt while it is not.
[[nodiscard]] const std::optional<CngFailure>& CngLoadFailure();

// What Cng() does once with "bcrypt.dll": loads `file_name` from the system
// folder and takes every function above from it. Nothing, or why not; a
// library loaded without every function is freed again.
[[nodiscard]] std::optional<CngFailure> LoadCngFunctions(const wchar_t* file_name,
                                                         CngFunctions& functions);

// Whether the system's provider of `algorithm` (BCRYPT_SHA256_ALGORITHM,
// BCRYPT_ECDSA_P256_ALGORITHM, ...) can be opened: nothing, or why not,
// bcrypt.dll itself included. What a step that needs it can ask first.
[[nodiscard]] std::optional<CngFailure> CngAlgorithmFailure(const wchar_t* algorithm);

// A CNG call's failure: `call` with the status, and the Windows error code
// that `status` stands for (0 for one that stands for none).
[[nodiscard]] CngFailure CngCallFailure(std::wstring call, NTSTATUS status);

// Owners of CNG handles. A handle exists only after Cng() succeeded, so
// releasing one can rely on it.
struct CngAlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { Cng()->CloseAlgorithmProvider(h, 0); }
};
struct CngHashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { Cng()->DestroyHash(h); }
};
struct CngKeyTraits {
  using Handle = BCRYPT_KEY_HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { Cng()->DestroyKey(h); }
};
using UniqueCngAlgorithm = UniqueHandle<CngAlgorithmTraits>;
using UniqueCngHash = UniqueHandle<CngHashTraits>;
using UniqueCngKey = UniqueHandle<CngKeyTraits>;

// A SHA-256 computation fed piece by piece. Every step reports failure of the
// system (bcrypt.dll missing, out of memory) as false or nullopt, and
// failure() then says which call failed; after a failure the object is of no
// further use.
class Sha256Hasher {
 public:
  Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  [[nodiscard]] bool Add(const void* data, size_t size);
  // The digest of everything added; the hasher is then spent.
  [[nodiscard]] std::optional<Sha256Digest> Finish();
  // The first failure, if there was one.
  [[nodiscard]] const std::optional<CngFailure>& failure() const { return failure_; }

 private:
  UniqueCngAlgorithm algorithm_;
  // Windows 7 wants the caller to provide the hash object's memory; it must
  // outlive the hash handle, hence it is declared first.
  std::unique_ptr<UCHAR[]> object_;
  UniqueCngHash hash_;
  std::optional<CngFailure> failure_;
};

// SHA-256 of `bytes` in one step.
[[nodiscard]] std::optional<Sha256Digest> Sha256Of(std::string_view bytes);

}  // namespace varnelo
