// Loading 7-Zip's archive library (7z.dll) only after its file has been
// checked against an expected SHA-256, and creating its archive handlers.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "archives/archive_failures.h"
#include "archives/sevenzip_interfaces.h"
#include "platform/unique_handle.h"

namespace varnelo {

// A library file whose content has been checked against an expected SHA-256,
// held open without write or delete sharing from before the check until the
// owner goes: nobody may change, replace, rename or delete it meanwhile, so
// the file that was checked is the file that a later load maps.
class VerifiedLibraryFile {
 public:
  VerifiedLibraryFile() = default;

  // Opens the file at the full path `path` and checks it; an owner that is not
  // verified() (and holds nothing) when it cannot be read or its digest is
  // not `expected_sha256_hex`.
  static VerifiedLibraryFile Open(const std::wstring& path, std::string_view expected_sha256_hex,
                                  SevenZipLoadResult* result = nullptr);

  bool verified() const noexcept { return static_cast<bool>(held_); }
  const std::wstring& path() const noexcept { return path_; }

 private:
  std::wstring path_;
  UniqueFile held_;
};

// Owns one load of the library, and the checked file under it: the library
// is freed when the owner goes, and the file released after it. Everything
// obtained from the library must be released before that. Archive handlers
// may be created and used on several threads at once.
class SevenZipModule {
 public:
  SevenZipModule() = default;
  SevenZipModule(SevenZipModule&& other) noexcept
      : file_(std::move(other.file_)),
        module_(std::move(other.module_)),
        create_object_(std::exchange(other.create_object_, nullptr)) {}
  SevenZipModule& operator=(SevenZipModule&& other) noexcept {
    if (this != &other) {
      create_object_ = std::exchange(other.create_object_, nullptr);
      module_ = std::move(other.module_);  // the old library goes before its file
      file_ = std::move(other.file_);
    }
    return *this;
  }

  // Loads the checked library `file`, which stays held as long as the
  // library is loaded. Both exports must exist.
  static SevenZipModule Load(VerifiedLibraryFile file, SevenZipLoadResult* result = nullptr);
  // Checks the library file at the full path `path` against
  // `expected_sha256_hex` (VerifiedLibraryFile::Open), then loads it.
  static SevenZipModule Load(const std::wstring& path, std::string_view expected_sha256_hex,
                             SevenZipLoadResult* result = nullptr);

  bool loaded() const noexcept { return create_object_ != nullptr; }
  HMODULE handle() const noexcept { return module_.get(); }

  // The library's CreateObject for the archive handler of `format_class_id`,
  // asking for IInArchive. E_UNEXPECTED when nothing is loaded.
  HRESULT CreateInArchive(const GUID& format_class_id,
                          ComPtr<sevenzip::IInArchive>& archive) const noexcept;

 private:
  // First: released after the library is freed.
  VerifiedLibraryFile file_;
  UniqueModule module_;
  sevenzip::CreateObjectFunc create_object_ = nullptr;
};

}  // namespace varnelo
