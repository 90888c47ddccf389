/*
 * Takes an installation apart by the list it kept of its files. UninstallFrom reads that list into
 * memory first and works from the copy, so the list file itself can go late in the run. Files pass
 * one by one through RemoveFile, whose result decides the note and the report; a file that stays
 * ends the run before the list, the folders and the uninstall entry are touched. Folders follow
 * their files, deepest first, and the folder helpers settle what is said of an install folder that
 * cannot go at once. Registration, shortcuts and notes go through UninstallServices, while files
 * and folders are deleted directly.
 */
#include "installer/uninstaller.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "format/repository_contract.h"
#include "update/kept_list.h"
#include "installer/shell_integration.h"
#include "installer/shortcut_removal.h"
#include "installer/sweep_temp_files.h"
#include "installer/user_texts.h"
#include "platform/file_system.h"
#include "platform/force_delete.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

std::wstring Wide(std::string_view ascii) { return AsciiToWide(ascii); }

// Stops at three characters so that a drive root keeps its backslash: "C:\app\" becomes "C:\app",
// but "C:\" stays, since "C:" alone means the current folder of that drive.
std::wstring WithoutTrailingBackslash(const std::wstring& folder) {
  std::wstring text = folder;
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return text;
}

// kGone says there was no file to delete, which is what a repeated uninstall finds for the files
// an earlier run took; it is neither noted nor reported.
enum class Removal { kGone, kDeleted, kRenamedAside, kStayed };

// Deletes one file of the product; a file in use is renamed aside and
// deleted at restart.
Removal RemoveFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Removal::kGone;
  }
  // DeleteFileW refuses a read-only file, so the attribute goes first; the other attributes are
  // kept.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (::DeleteFileW(path.c_str())) return Removal::kDeleted;
  if (ForceDeleteFile(path) == 0) return Removal::kRenamedAside;
  return Removal::kStayed;
}

// Every folder below `folder` (deepest first) when it holds nothing but
// files renamed aside; false as soon as anything else is found.
bool HoldsOnlyRenamedAside(const std::wstring& folder, std::vector<std::wstring>& folders) {
  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW((folder + L"*").c_str(), &entry));
  if (!find) return true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!HoldsOnlyRenamedAside(folder + name + L"\\", folders)) return false;
      // Added after the recursion, so the folders inside come before it: with "a\b" inside "a",
      // "a\b" is added first. When the result is false the list may be partly filled and must not
      // be used.
      folders.push_back(folder + name);
    } else if (!IsTempFileName(name)) {
      return false;
    }
  } while (::FindNextFileW(find.get(), &entry));
  return true;
}

bool SameFileName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether `folder` holds exactly one entry, the file `name` (any letter case).
bool HoldsOnlyFile(const std::wstring& folder, const std::wstring& name) {
  // An empty name stands for no running program, and no folder can then count as held by it alone.
  // An empty folder gives false too, as `found` stays unset.
  if (name.empty()) return false;
  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW((folder + L"*").c_str(), &entry));
  if (!find) return false;
  bool found = false;
  do {
    const std::wstring entry_name = entry.cFileName;
    if (entry_name == L"." || entry_name == L"..") continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !SameFileName(entry_name, name)) {
      return false;
    }
    found = true;
  } while (::FindNextFileW(find.get(), &entry));
  return found;
}

// The folders of the listed files below the install folder, deepest first.
std::vector<std::wstring> ListedFolders(const std::vector<std::wstring>& relative_paths) {
  std::set<std::wstring> folders;
  for (const std::wstring& path : relative_paths) {
    // Each separator ends one folder: "a\b\c.txt" gives "a" and "a\b". The set drops the repeats
    // that files in the same folder produce.
    for (size_t at = path.find_first_of(L"\\/"); at != std::wstring::npos;
         at = path.find_first_of(L"\\/", at + 1)) {
      folders.insert(path.substr(0, at));
    }
  }
  std::vector<std::wstring> ordered(folders.begin(), folders.end());
  // More separators means deeper, and a folder must come before its parent because
  // RemoveDirectoryW takes empty folders only. The order among folders of equal depth does not
  // matter.
  std::sort(ordered.begin(), ordered.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto depth = [](const std::wstring& p) {
      return std::count_if(p.begin(), p.end(), [](wchar_t c) { return c == L'\\' || c == L'/'; });
    };
    return depth(a) > depth(b);
  });
  return ordered;
}

}  // namespace

UninstallServices SystemUninstallServices() {
  UninstallServices services;
  services.is_windows_64bit = IsWindows64Bit;
  services.run_and_wait = [](const std::wstring& command) {
    return RunAndWait(command, kRegistrationTimeoutMs);
  };
  services.remove_shortcuts = RemoveShortcutsTo;
  services.note = [](const std::wstring&) {};
  return services;
}

UninstallReport UninstallFrom(const std::wstring& install_folder,
                              const UninstallServices& services) {
  UninstallReport report;
  const auto note = [&](const std::wstring& step) {
    if (services.note) services.note(step);
  };
  const KeptList kept = ReadKeptList(install_folder);
  if (kept.state == KeptListState::kMissing) {
    // The entry may belong to an installation in another folder, so it goes only when it names
    // this one.
    if (UninstallEntryNames(install_folder, services.uninstall_key_path)) {
      RemoveUninstallEntry(services.uninstall_key_path);
      note(kStaleEntryRemovedNote);
    }
    report.outcome = UninstallOutcome::kNothingInstalled;
    return report;
  }
  if (kept.state == KeptListState::kUnreadable) {
    note(ListUnreadableNote(install_folder + Wide(contract::kListRelativePath)));
  }

  // While its files are still there.
  const bool windows_64bit = services.is_windows_64bit();
  const std::wstring component = ComponentPath(install_folder, windows_64bit);
  if (FileExists(component)) {
    const ProcessRun run = services.run_and_wait(RegistrationCommand(
        Registration::kUnregister, SystemFolder(), install_folder, windows_64bit));
    note(ComponentUnregisteredNote(component, ProcessRunText(run)));
  }

  for (const std::wstring& lnk : services.remove_shortcuts(
           Wide(contract::kShortcutName), install_folder + Wide(contract::kProductProgram))) {
    note(ShortcutDeletedNote(lnk));
  }

  std::vector<std::wstring> product_files = kept.relative_paths;
  // Should the list name this library too, the second pass over the deleted file ends in kGone,
  // without a second note.
  product_files.push_back(Wide(contract::kArchiveLibraryName));
  for (const std::wstring& relative_path : product_files) {
    // Skipped without an entry in not_removed, so the running program does not make the uninstall
    // fail.
    if (!services.program_left_running.empty() &&
        SameFileName(relative_path, services.program_left_running)) {
      note(DeletedAfterUninstallerNote(relative_path));
      continue;
    }
    switch (RemoveFile(install_folder + relative_path)) {
      case Removal::kGone:
        break;
      case Removal::kDeleted:
        note(DeletedNote(relative_path));
        break;
      case Removal::kRenamedAside:
        report.renamed_aside.push_back(relative_path);
        note(InUseNote(relative_path));
        break;
      case Removal::kStayed:
        report.not_removed.push_back(relative_path);
        note(NotDeletedNote(relative_path));
        break;
    }
  }
  if (!report.not_removed.empty()) {
    report.outcome = UninstallOutcome::kFilesStayed;
    return report;
  }

  const std::wstring work_folder = install_folder + Wide(contract::kWorkFolderName);
  if (DirectoryExists(work_folder)) {
    ClearFolderExcept(work_folder + L"\\", L"");
    RemoveFile(install_folder + Wide(contract::kListRelativePath));
    if (::RemoveDirectoryW(work_folder.c_str())) note(DeletedNote(work_folder));
  }
  SweepTempFiles(install_folder, SweepReach::kWholeTree);
  for (const std::wstring& folder : ListedFolders(kept.relative_paths)) {
    ::RemoveDirectoryW((install_folder + folder).c_str());
  }
  const std::wstring folder = WithoutTrailingBackslash(install_folder);
  // The second test covers a folder that is already gone when RemoveDirectoryW reports failure.
  if (::RemoveDirectoryW(folder.c_str()) || !DirectoryExists(folder)) {
    note(DeletedNote(folder));
  } else if (HoldsOnlyFile(install_folder, services.program_left_running)) {
    note(DeletedAfterUninstallerNote(folder));
  } else {
    std::vector<std::wstring> waiting_folders;
    if (HoldsOnlyRenamedAside(WithTrailingBackslash(folder), waiting_folders)) {
      // The files renamed aside go at the restart; their folders after them.
      waiting_folders.push_back(folder);
      // The order matters: at the restart a folder is removed only if it is empty by then, so the
      // inner ones come first and the install folder last.
      for (const std::wstring& waiting : waiting_folders) {
        ::MoveFileExW(waiting.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      }
      note(DeletedAtRestartNote(folder));
    } else {
      report.folder_with_other_files = folder;
      note(OtherFilesStayNote(folder));
    }
  }

  if (UninstallEntryNames(install_folder, services.uninstall_key_path)) {
    if (RemoveUninstallEntry(services.uninstall_key_path)) note(kEntryRemovedNote);
  }
  // Nothing of the installation is left to hold to it.
  static_cast<void>(
      RemoveKeptTrustCopy(KeptTrustLocationOf(install_folder, services.trust_registry_key)));
  // Also the outcome when files wait for the restart or others stay in the folder; renamed_aside
  // and folder_with_other_files tell these cases apart.
  report.outcome = UninstallOutcome::kRemoved;
  return report;
}

}  // namespace varnelo
