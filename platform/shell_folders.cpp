#include "platform/shell_folders.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/unique_handle.h"

namespace varnelo {

ShellFolderPath FindShellFolder(ShellFolder folder) {
  const KNOWNFOLDERID& id = folder == ShellFolder::kDesktop ? FOLDERID_Desktop : FOLDERID_StartMenu;
  PWSTR raw = nullptr;
  ShellFolderPath found;
  found.result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The text is the caller's to free whatever the answer.
  const UniqueTaskMemoryText text(raw);
  if (SUCCEEDED(found.result) && text) {
    found.result = S_OK;
    found.path = text.get();
  } else if (SUCCEEDED(found.result)) {
    found.result = E_FAIL;
  }
  return found;
}

std::wstring ShellFolderPathOf(ShellFolder folder) { return FindShellFolder(folder).path; }

}  // namespace varnelo
