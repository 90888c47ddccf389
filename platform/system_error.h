// The currency of platform/: a Windows error code (DWORD), 0 for success.
// The system's own message text for a code also lives here; the program's
// own texts for failures do not (they belong to the program, installer/).
#pragma once

#include <windows.h>

#include <string>

namespace varnelo {

// The text Windows keeps for `code` in the user's default language, without
// trailing blanks, control characters and full stops. Empty when Windows has
// no text for the code.
std::wstring SystemErrorText(DWORD code);

// The Windows error code an HRESULT carries (FACILITY_WIN32), else the
// HRESULT itself: SystemErrorText finds the words of either.
DWORD ErrorCodeOfResult(HRESULT result);

// The calling thread's last-error code after a call that failed; never 0, so
// that a failure cannot read as success (ERROR_GEN_FAILURE when the call left
// no code).
[[nodiscard]] DWORD LastErrorAfterFailure();

}  // namespace varnelo
