/*
 * Checks the library file's digest, loads the library and creates archive handlers from it. The
 * file is opened before it is hashed and that handle moves from VerifiedLibraryFile into
 * SevenZipModule, so the hold lasts from the check until the library is freed. Each failure
 * returns an empty owner and reports its reason through the optional result pointer.
 */
#include "archives/sevenzip_library.h"

#include "platform/crypto/sha256_file.h"
#include "platform/module_exports.h"

namespace varnelo {
VerifiedLibraryFile VerifiedLibraryFile::Open(const std::wstring& path,
                                              std::string_view expected_sha256_hex,
                                              SevenZipLoadResult* result) {
  SevenZipLoadResult ignored;
  SevenZipLoadResult& outcome = result ? *result : ignored;
  VerifiedLibraryFile checked;
  // Others may read the file while it is held (the loader among them), but
  // nobody may change, replace, rename or delete it.
  UniqueFile held(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) {
    outcome = SevenZipLoadResult::kFileUnreadable;
    return checked;
  }
  const SystemResult<std::string> digest = Sha256HexOfFile(held.get());
  if (!digest) {
    outcome = SevenZipLoadResult::kFileUnreadable;
    return checked;
  }
  if (!SameSha256Hex(*digest, expected_sha256_hex)) {
    outcome = SevenZipLoadResult::kDigestMismatch;
    return checked;
  }
  // Filled in after both checks have passed; verified() tests held_, so earlier returns give an
  // unverified owner.
  checked.path_ = path;
  checked.held_ = std::move(held);
  outcome = SevenZipLoadResult::kLoaded;
  return checked;
}

SevenZipModule SevenZipModule::Load(const std::wstring& path, std::string_view expected_sha256_hex,
                                    SevenZipLoadResult* result) {
  SevenZipLoadResult outcome = SevenZipLoadResult::kLoaded;
  VerifiedLibraryFile file = VerifiedLibraryFile::Open(path, expected_sha256_hex, &outcome);
  // Reported here because the other overload answers kFileUnreadable for any unverified file,
  // which would hide a digest mismatch.
  if (!file.verified()) {
    if (result) *result = outcome;
    return SevenZipModule();
  }
  return Load(std::move(file), result);
}

SevenZipModule SevenZipModule::Load(VerifiedLibraryFile file, SevenZipLoadResult* result) {
  SevenZipLoadResult ignored;
  SevenZipLoadResult& outcome = result ? *result : ignored;
  SevenZipModule loaded;
  if (!file.verified()) {
    outcome = SevenZipLoadResult::kFileUnreadable;
    return loaded;
  }
  // The file is still held at this point, so what is mapped is what was hashed.
  UniqueModule module(::LoadLibraryExW(file.path().c_str(), nullptr, 0));
  if (!module) {
    outcome = SevenZipLoadResult::kLoadFailed;
    return loaded;
  }

  const auto create_object = GetProcAddressAs<sevenzip::CreateObjectFunc>(module.get(), "CreateObject");
  const auto get_handler_property =
      GetProcAddressAs<sevenzip::GetHandlerPropertyFunc>(module.get(), "GetHandlerProperty");
  if (create_object == nullptr || get_handler_property == nullptr) {
    outcome = SevenZipLoadResult::kExportMissing;
    return loaded;
  }
  loaded.file_ = std::move(file);
  loaded.module_ = std::move(module);
  // Set last, once both exports are found: loaded() tests this pointer.
  loaded.create_object_ = create_object;
  outcome = SevenZipLoadResult::kLoaded;
  return loaded;
}

HRESULT SevenZipModule::CreateInArchive(
    const GUID& format_class_id, ComPtr<sevenzip::IInArchive>& archive) const noexcept {
  // Cleared first, so a failed call leaves no earlier handler in archive.
  archive.Reset();
  if (create_object_ == nullptr) return E_UNEXPECTED;
  void* object = nullptr;
  const HRESULT hr =
      create_object_(&format_class_id, &sevenzip::kIid<sevenzip::IInArchive>, &object);
  if (FAILED(hr)) return hr;
  if (object == nullptr) return E_NOINTERFACE;
  // CreateObject hands over one reference; Adopt takes it without adding another.
  archive =
      ComPtr<sevenzip::IInArchive>::Adopt(static_cast<sevenzip::IInArchive*>(object));
  return S_OK;
}

}  // namespace varnelo
