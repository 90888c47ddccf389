// SHA-256 of a file's content through the system's cryptography API (CNG).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/system_result.h"

namespace varnelo {

// The SHA-256 of everything from the start of the open file `file` to its
// end, as 64 lowercase hexadecimal digits; the Windows error code when the
// file cannot be read or the system cannot hash. Moves the file pointer.
SystemResult<std::string> Sha256HexOfFile(HANDLE file);

// The same for the file at `path`, opened for reading with read sharing.
SystemResult<std::string> Sha256HexOfPath(const std::wstring& path);

// Two hexadecimal digests are the same, regardless of letter case. An empty
// or malformed expected text never matches.
bool SameSha256Hex(std::string_view actual, std::string_view expected);

}  // namespace varnelo
