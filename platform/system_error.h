// The system's message text for an error code, and the file errors that the
// program raises with it.
#pragma once

#include <windows.h>

#include <string>

#include "common/errors.h"

namespace varnelo {

// The text Windows keeps for `code` in the user's default language, without
// trailing blanks, control characters and full stops. Empty when Windows has
// no text for the code.
std::wstring SystemErrorText(DWORD code);

// "Cannot create file "<path>". <system text>"
Error FileCreateError(const std::wstring& path, DWORD code);
// "Cannot open file "<path>". <system text>"
Error FileOpenError(const std::wstring& path, DWORD code);

}  // namespace varnelo
