/*
 * Pairs the archive library's full path with the digest compiled into the program, so that a
 * loader can check the file's content before mapping it.
 */
#include "archives/configured_library.h"

#include "format/repository_contract.h"
#include "platform/file_system.h"
#include "platform/win_text.h"

#ifndef VARNELO_7Z_DLL_SHA256
#error "VARNELO_7Z_DLL_SHA256 (the expected SHA-256 of 7z.dll) must be defined by the build"
#endif

namespace varnelo {

SevenZipLibrary ConfiguredSevenZipLibrary(const std::wstring& program_folder) {
  return SevenZipLibrary{WithTrailingBackslash(program_folder) + AsciiToWide(contract::kArchiveLibraryName),
                         VARNELO_7Z_DLL_SHA256};
}

}  // namespace varnelo
