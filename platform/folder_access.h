// Whether this process may change a folder, found out by trying in a way
// that leaves nothing behind: Windows' access checks (a folder's rights, a
// policy, user account control's filtered token of an administrator) are
// not guessed from the token.
#pragma once

#include <windows.h>

#include <string>

namespace varnelo {

// Creates a folder of an unused name in `folder` and removes it at once.
// 0 when it could, else the Windows error (ERROR_ACCESS_DENIED where the
// rights forbid it, ERROR_PATH_NOT_FOUND where `folder` is not there).
[[nodiscard]] DWORD TryCreateFolderIn(const std::wstring& folder);

// Creates a file of an unused name in `folder`, one that is deleted as it
// is closed (a name the start-up sweep removes, should the system fail
// between the two), and closes it. 0 when it could, else the Windows error.
[[nodiscard]] DWORD TryCreateFileIn(const std::wstring& folder);

}  // namespace varnelo
