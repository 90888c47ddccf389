// The current user's shell folders that an installation writes into: the
// desktop and the Start Menu, as the shell names them (SHGetKnownFolderPath).
// The one way the program asks for either.
#pragma once

#include <windows.h>

#include <string>

#include "platform/system_result.h"

namespace varnelo {

enum class ShellFolder {
  kDesktop,    // the file-system folder shown on the desktop
  kStartMenu,  // the user's Start Menu folder itself
};

// The folder's full path, no trailing backslash; or the shell's failure as a
// Windows error code (ErrorCodeOfResult of its HRESULT; E_FAIL's bits when
// it answered without a path).
SystemResult<std::wstring> FindShellFolder(ShellFolder folder);

// The folder's path; empty when the shell cannot name it.
std::wstring ShellFolderPathOf(ShellFolder folder);

// The folders an install folder is chosen below.
enum class ProgramsFolder {
  kProgramFiles,  // the machine's, of the system's own bitness (C:\Program Files
                  // also for a 32-bit program on 64-bit Windows)
  kUserPrograms,  // the current user's own (%LOCALAPPDATA%\Programs)
};

// The folder's path, whether or not it exists yet; empty when the system
// names none.
std::wstring ProgramsFolderPath(ProgramsFolder folder);

}  // namespace varnelo
