// The archive library (7z.dll) that the program is built for: its file in a
// folder and the SHA-256 its content must have before it is loaded.
#pragma once

#include <string>

namespace varnelo {

// The archive library file and the SHA-256 its content must have before it is
// loaded.
struct SevenZipLibrary {
  std::wstring path;
  std::string expected_sha256_hex;
};

// contract::kArchiveLibraryName ("7z.dll") in `program_folder`, with the digest compiled into the program.
SevenZipLibrary ConfiguredSevenZipLibrary(const std::wstring& program_folder);

}  // namespace varnelo
