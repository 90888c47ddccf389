// The installation's entry in Apps & features: the key
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnelo,
// per user since the program never asks for elevation. Written after every
// successful run, removed last by the uninstall.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "installer/uninstall_entry_values.h"

namespace varnelo {

inline constexpr wchar_t kUninstallKeyPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnelo";

// The product's version: the file version of Zolmar.exe in the install
// folder; else the kept list's publication date (VersionFromPublished);
// else empty.
std::wstring InstalledProductVersion(const std::wstring& install_folder);

// The four numbers of the fixed file version of a program or DLL, read from
// its version resource without loading it; empty when it has none.
std::wstring FileVersionOf(const std::wstring& file);

// Describes the installation in `install_folder` (ending in a backslash) and
// writes its entry below HKEY_CURRENT_USER\`key_path`. InstallDate keeps the
// date of the first install when the entry already names this folder.
// Returns 0 or the registry's error code.
[[nodiscard]] LSTATUS RecordInstallation(const std::wstring& install_folder,
                                         const std::wstring& key_path = kUninstallKeyPath);

// Writes the values into HKEY_CURRENT_USER\`key_path`, creating the key.
[[nodiscard]] LSTATUS WriteUninstallEntry(const UninstallEntryValues& values,
                                          const std::wstring& key_path = kUninstallKeyPath);

// InstallLocation of the entry; nullopt when there is no entry.
std::optional<std::wstring> UninstallEntryLocation(const std::wstring& key_path = kUninstallKeyPath);

// Removes the entry. True when it is gone (or was never there).
bool RemoveUninstallEntry(const std::wstring& key_path = kUninstallKeyPath);

// The entry names `install_folder` (with or without its trailing backslash;
// letters compared without case).
bool UninstallEntryNames(const std::wstring& install_folder,
                         const std::wstring& key_path = kUninstallKeyPath);

}  // namespace varnelo
