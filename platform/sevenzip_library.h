// Loading 7-Zip's archive library (7z.dll) only after its file has been
// checked against an expected SHA-256, and creating its archive handlers.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/sevenzip_interfaces.h"
#include "platform/unique_handle.h"

namespace varnelo {

enum class SevenZipLoadResult {
  kLoaded,
  kFileUnreadable,  // missing, or cannot be opened or read
  kDigestMismatch,  // the file is not the expected one
  kLoadFailed,      // the system would not load it
  kExportMissing,   // CreateObject or GetHandlerProperty is absent
};

// Owns one load of the library; the library is freed when the owner goes.
// Everything obtained from the library must be released before that.
class SevenZipModule {
 public:
  SevenZipModule() = default;
  SevenZipModule(SevenZipModule&& other) noexcept
      : module_(std::move(other.module_)),
        create_object_(std::exchange(other.create_object_, nullptr)) {}
  SevenZipModule& operator=(SevenZipModule&& other) noexcept {
    if (this != &other) {
      create_object_ = std::exchange(other.create_object_, nullptr);
      module_ = std::move(other.module_);
    }
    return *this;
  }

  // Loads the library file at the full path `path` when the SHA-256 of its
  // content equals `expected_sha256_hex`. The file is held open without write
  // or delete sharing from before hashing until the load has returned, so the
  // file that was checked is the file that is loaded. Both exports must exist.
  static SevenZipModule Load(const std::wstring& path, std::string_view expected_sha256_hex,
                             SevenZipLoadResult* result = nullptr);

  bool loaded() const noexcept { return create_object_ != nullptr; }
  HMODULE handle() const noexcept { return module_.get(); }

  // The library's CreateObject for the archive handler of `format_class_id`,
  // asking for IInArchive. E_UNEXPECTED when nothing is loaded.
  HRESULT CreateInArchive(const GUID& format_class_id,
                          ComPtr<sevenzip::IInArchive>& archive) const noexcept;

 private:
  UniqueModule module_;
  sevenzip::CreateObjectFunc create_object_ = nullptr;
};

}  // namespace varnelo
