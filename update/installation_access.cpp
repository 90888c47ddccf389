/*
 * Finds the first folder of an installation that refuses a new file, by trying each one. The
 * folders are gathered first, without duplicates and with the install folder and its working
 * folder in front, and are then tried in that order until one is refused.
 */
#include "update/installation_access.h"

#include <set>

#include "common/windows_case.h"
#include "format/repository_contract.h"
#include "platform/file_system.h"
#include "platform/folder_access.h"
#include "platform/win_text.h"

namespace varnelo {

std::optional<LockedFolder> FirstLockedFolder(const std::wstring& install_folder,
                                              const std::vector<std::wstring>& relative_paths) {
  std::vector<std::wstring> folders{install_folder,
                                    install_folder + AsciiToWide(contract::kWorkFolderName) + L"\\"};
  // Keys are upper-cased because Windows paths ignore case: "Data\a" and "data\b" lead to one try.
  std::set<std::u16string> seen{WindowsUpperCase(FromWide(folders[0])),
                                WindowsUpperCase(FromWide(folders[1]))};
  for (const std::wstring& relative_path : relative_paths) {
    const size_t slash = relative_path.rfind(L'\\');
    if (slash == std::wstring::npos) continue;  // in the install folder itself
    // Only the folder directly holding the file is added: "a\b\c.txt" gives "a\b\", not "a\".
    std::wstring folder = install_folder + relative_path.substr(0, slash + 1);
    if (seen.insert(WindowsUpperCase(FromWide(folder))).second) folders.push_back(std::move(folder));
  }
  for (const std::wstring& folder : folders) {
    if (!DirectoryExists(folder)) continue;
    const DWORD error = TryCreateFileIn(folder);
    // A full disk or a vanished folder is the run's to meet and say.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
      return LockedFolder{folder, error};
    }
  }
  return std::nullopt;
}

}  // namespace varnelo
