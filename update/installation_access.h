// Whether this process may change an installation: an installation made by
// a program started as administrator (below Program Files, say) can be
// changed only by one started the same way. Found out by trying, before a
// run or an uninstall changes anything, so that the user is told at once
// what to do instead of meeting a refused file halfway.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace varnelo {

struct LockedFolder {
  std::wstring folder;  // ends in a backslash
  DWORD error = 0;      // what the system answered the try (ERROR_ACCESS_DENIED, ...)
};

// The first folder of the installation in `install_folder` (ending in a
// backslash) where this process may not create and delete a file: the
// install folder, its working folder, and each folder that holds one of
// `relative_paths` (the kept list's), as far as they exist. nullopt when
// every one of them may be changed. Only a refusal of the rights counts; a
// folder that is not there is created by the run as usual.
[[nodiscard]] std::optional<LockedFolder> FirstLockedFolder(
    const std::wstring& install_folder, const std::vector<std::wstring>& relative_paths);

}  // namespace varnelo
