// Unpacking one fetched archive with 7-Zip's archive library.
#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// The archive library file and the SHA-256 its content must have before it is
// loaded.
struct SevenZipLibrary {
  std::wstring path;
  std::string expected_sha256_hex;
};

// "7z.dll" in `program_folder`, with the digest compiled into the program.
SevenZipLibrary ConfiguredSevenZipLibrary(const std::wstring& program_folder);

// Unpacks the 7z archive at `archive_path` into the folder part of
// `destination_path` (everything up to and including its last backslash),
// creating that folder when needed, and deletes the archive when the library
// reports the extraction done. The library is loaded for this call only.
// False only when no file exists at `archive_path`; true in every other case,
// whether or not unpacking worked: a bad unpacking shows in the digest check
// of the unpacked file. Never throws.
bool UnpackArchive(const std::wstring& archive_path, const std::wstring& destination_path,
                   const SevenZipLibrary& library) noexcept;

}  // namespace varnelo
