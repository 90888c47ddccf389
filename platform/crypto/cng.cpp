/*
 * Loads bcrypt.dll once per process, computes SHA-256 with it and records which call failed and
 * why. The load result, functions and failure together, lives in one static object that Cng() and
 * CngLoadFailure() both read, so the two agree. The hasher goes through provider, object size and
 * hash creation in its constructor, then Add, then Finish; the step that fails fills failure_ and
 * leaves hash_ empty, which stops the later steps.
 */
#include "platform/crypto/cng.h"

#include <algorithm>
#include <cwchar>
#include <limits>
#include <string>

#include "platform/module_exports.h"
#include "platform/system_library.h"

namespace varnelo {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// The functions are for use only while failure is empty; Cng() hands them out on that condition.
struct LoadedCng {
  CngFunctions functions;
  std::optional<CngFailure> failure;
};

LoadedCng LoadCng() {
  LoadedCng loaded;
  loaded.failure = LoadCngFunctions(L"bcrypt.dll", loaded.functions);
  return loaded;
}

const LoadedCng& TheCng() {
  // Initialised once, by whichever thread comes first; the others wait.
  static const LoadedCng loaded = LoadCng();
  return loaded;
}

}  // namespace

// Fills `f` through a local library object. On the error path that object goes out of scope
// without KeepForProcess, so pointers already written to `f` must not be called.
std::optional<CngFailure> LoadCngFunctions(const wchar_t* file_name, CngFunctions& f) {
  SystemLibrary library;
  const DWORD error =
      library.Load(file_name, {{"BCryptOpenAlgorithmProvider", f.OpenAlgorithmProvider},
                               {"BCryptCloseAlgorithmProvider", f.CloseAlgorithmProvider},
                               {"BCryptGetProperty", f.GetProperty},
                               {"BCryptCreateHash", f.CreateHash},
                               {"BCryptHashData", f.HashData},
                               {"BCryptFinishHash", f.FinishHash},
                               {"BCryptDestroyHash", f.DestroyHash},
                               {"BCryptImportKeyPair", f.ImportKeyPair},
                               {"BCryptDestroyKey", f.DestroyKey},
                               {"BCryptVerifySignature", f.VerifySignature}});
  if (error != ERROR_SUCCESS) return CngFailure{library.failed_call(), error};
  // Never freed once complete: the functions are handed out for the life of
  // the process.
  library.KeepForProcess();
  return std::nullopt;
}

// The address is that of the static object, so each successful call returns the same pointer.
const CngFunctions* Cng() { return TheCng().failure ? nullptr : &TheCng().functions; }

const std::optional<CngFailure>& CngLoadFailure() { return TheCng().failure; }

// Builds the text and the code separately. For BCryptHashData failing with 0xC000000D, the text
// becomes "BCryptHashData: status 0xC000000D" and the code 87, ERROR_INVALID_PARAMETER.
CngFailure CngCallFailure(std::wstring call, NTSTATUS status) {
  // The status itself goes with the call; the system has words only for
  // Windows error codes, so the status is given as the one it stands for
  // (RtlNtStatusToDosError of ntdll.dll, which every process has loaded).
  wchar_t hex[16];
  // "0x" and eight digits take 10 characters and the terminator one more, so 16 are enough. The
  // cast prints the negative status as its plain bit pattern.
  std::swprintf(hex, sizeof hex / sizeof hex[0], L"0x%08lX", static_cast<unsigned long>(status));
  call += L": status ";
  call += hex;
  using StatusToError = ULONG(WINAPI*)(NTSTATUS);
  const auto status_to_error =
      GetLoadedSystemFunction<StatusToError>(L"ntdll.dll", "RtlNtStatusToDosError");
  // If the function is not found the code is 0, and the failure still names the call and its
  // status.
  ULONG error = status_to_error != nullptr ? status_to_error(status) : 0;
  // ERROR_MR_MID_NOT_FOUND: a status that stands for no error code.
  if (error == ERROR_MR_MID_NOT_FOUND) error = 0;
  return CngFailure{std::move(call), error};
}

std::optional<CngFailure> CngAlgorithmFailure(const wchar_t* algorithm) {
  const CngFunctions* cng = Cng();
  if (cng == nullptr) return CngLoadFailure();
  BCRYPT_ALG_HANDLE handle = nullptr;
  const NTSTATUS status = cng->OpenAlgorithmProvider(&handle, algorithm, nullptr, 0);
  if (!Succeeded(status)) {
    return CngCallFailure(L"BCryptOpenAlgorithmProvider " + std::wstring(algorithm), status);
  }
  // The provider was opened only to see that it can be; this owner closes it on return.
  UniqueCngAlgorithm opened(handle);
  return std::nullopt;
}

Sha256Hasher::Sha256Hasher() {
  const CngFunctions* cng = Cng();
  if (cng == nullptr) {
    // Recorded even though no hash call was made, so that failure() explains why Add returns
    // false.
    failure_ = CngLoadFailure();
    return;
  }
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = cng->OpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!Succeeded(status)) {
    failure_ = CngCallFailure(L"BCryptOpenAlgorithmProvider " BCRYPT_SHA256_ALGORITHM, status);
    return;
  }
  algorithm_.reset(algorithm);
  DWORD object_length = 0;
  ULONG got = 0;
  status = cng->GetProperty(algorithm_.get(), BCRYPT_OBJECT_LENGTH,
                            reinterpret_cast<PUCHAR>(&object_length), sizeof object_length, &got,
                            0);
  if (!Succeeded(status)) {
    failure_ = CngCallFailure(L"BCryptGetProperty " BCRYPT_OBJECT_LENGTH, status);
    return;
  }
  // The provider decides the size of this memory, which is why the property is read before the
  // hash is created.
  object_ = std::make_unique<UCHAR[]>(object_length);
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = cng->CreateHash(algorithm_.get(), &hash, object_.get(), object_length, nullptr, 0, 0);
  if (!Succeeded(status)) {
    failure_ = CngCallFailure(L"BCryptCreateHash", status);
    return;
  }
  hash_.reset(hash);
}

bool Sha256Hasher::Add(const void* data, size_t size) {
  if (!hash_) return false;
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  // BCryptHashData takes at most 4 GiB - 1 bytes at a time.
  while (size > 0) {
    const ULONG piece =
        static_cast<ULONG>(std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
    if (const NTSTATUS status = Cng()->HashData(hash_.get(), bytes, piece, 0); !Succeeded(status)) {
      failure_ = CngCallFailure(L"BCryptHashData", status);
      // Later calls of Add stop at the empty hash_, so the failure recorded just above is not
      // overwritten.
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
  const NTSTATUS status =
      Cng()->FinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
  // Released before the status is looked at, because the hasher is spent on success and on failure
  // alike.
  hash_.reset();
  if (!Succeeded(status)) {
    failure_ = CngCallFailure(L"BCryptFinishHash", status);
    return std::nullopt;
  }
  return digest;
}

// Gives only the digest or nullopt. A caller that has to report the cause needs a Sha256Hasher of
// its own, whose failure() it can read.
std::optional<Sha256Digest> Sha256Of(std::string_view bytes) {
  Sha256Hasher hasher;
  if (!hasher.Add(bytes.data(), bytes.size())) return std::nullopt;
  return hasher.Finish();
}

}  // namespace varnelo
