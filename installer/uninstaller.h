// The removal of an installation: what /uninstall does once the user has
// agreed. It takes away exactly what the installation put there and leaves
// the user's own files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "installer/process_run.h"
#include "installer/uninstall_entry.h"
#include "update/kept_trust_store.h"

namespace varnelo {

struct UninstallServices {
  std::function<bool()> is_windows_64bit;
  // Runs a command line to its end (RunAndWait with a limit).
  std::function<ProcessRun(const std::wstring& command)> run_and_wait;
  // Deletes the shortcuts "<name>.lnk" that point at `target`; returns them.
  std::function<std::vector<std::wstring>(const std::wstring& name, const std::wstring& target)>
      remove_shortcuts;
  // Below HKEY_CURRENT_USER.
  std::wstring uninstall_key_path = kUninstallKeyPath;
  // Below HKEY_CURRENT_USER: where runs kept the copy of their record of
  // accepted keys (update/kept_trust_store.h).
  std::wstring trust_registry_key = kKeptTrustRegistryKey;
  // Told each step, in the user's words, for the log.
  std::function<void(const std::wstring& step)> note;
  // The listed file (relative path) of the program that started this
  // uninstall from the install folder and waits for it to end
  // (uninstall_handoff.h): it is left for the end, and a folder that holds
  // nothing else counts as removed. Empty: no such program.
  std::wstring program_left_running;
};

// The real system's services; `note` writes nowhere.
UninstallServices SystemUninstallServices();

enum class UninstallOutcome {
  kRemoved,           // everything of the product is gone or goes at restart
  kNothingInstalled,  // no kept list in the folder: nothing to do
  kFilesStayed,       // listed files could be neither deleted nor renamed
                      // aside; the kept list and the entry stay, so that
                      // the uninstall can be run again
};

struct UninstallReport {
  UninstallOutcome outcome = UninstallOutcome::kNothingInstalled;
  // With kRemoved: the install folder (no trailing backslash) when files the
  // list does not name stay in it; empty when it is gone.
  std::wstring folder_with_other_files;
  // Listed files in use: renamed aside, deleted at the next restart.
  std::vector<std::wstring> renamed_aside;
  // With kFilesStayed: the relative paths that stayed.
  std::vector<std::wstring> not_removed;
};

// Removes the installation in `install_folder` (ending in a backslash), in
// this order: unregisters the component (regsvr32 /u /s on the DLL that the
// installation registered, waiting for it); removes both "Varnelo"
// shortcuts; deletes every file the kept list names and 7z.dll (a file in
// use is renamed aside and deleted at restart); the kept list and log\; the
// leftover "~Zd*.tmp" files; the folders that became empty, the install
// folder last (one that holds only files waiting for the restart goes at
// the restart too); and last the Apps & features entry, when it names this
// folder. Files the list does not name are never touched.
//
// Without a kept list nothing is installed here: the report says so, and an
// entry that still names the folder (its files were deleted by hand) is
// removed.
UninstallReport UninstallFrom(const std::wstring& install_folder,
                              const UninstallServices& services);

}  // namespace varnelo
