// The end-to-end tests' world as the Windows side sees it: the programs the
// build made for it, the repository that nginx serves on loopback
// (tests/e2e/e2e_fixture.sh), and what a run leaves in the user's registry.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "test_paths.h"

namespace varnelo::e2e {

inline const std::wstring kBuild = VARNELO_TEST_WINE_BINARY_DIR;
inline const std::wstring kWorld = kBuild + L"\\e2e\\";
// Built for the world's nginx.
inline const std::wstring kSetupExe = kBuild + L"\\installer\\e2e\\VarneloSetup.exe";
// Built with the maker's list key that signs the world's keyed repositories.
inline const std::wstring kKeyedSetupExe = kBuild + L"\\installer\\keyed\\VarneloSetup.exe";
// The repository nginx serves; ServeVersion puts a published one there.
inline const std::wstring kLiveRepo = kWorld + L"repo\\upload\\ZOLMAR\\";
inline const std::wstring kScreenshots = kWorld + L"screenshots\\";
inline const std::wstring kEntryKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnelo";
// Ample for any run against the world.
inline constexpr DWORD kRunTimeout = 120000;

// Puts the published repository of a version ("v1", "v2", "long") in place
// as the live one.
void ServeVersion(const wchar_t* version);

// The GET targets in nginx's log, in order.
std::vector<std::string> AccessLogRequests();

struct Finished {
  std::optional<DWORD> exit_code;  // none when it did not end in time
  bool showed_a_window = false;
};
// Runs the program with `arguments` to its end, watching that it shows no
// window all the while.
Finished RunQuietly(const std::wstring& exe, const std::wstring& arguments);

// A text value below HKEY_CURRENT_USER; none when the key or value is missing.
std::optional<std::wstring> UserText(const std::wstring& key, const wchar_t* name);
bool UserKeyExists(const std::wstring& key);
// A folder of the user's shell ("Desktop", "Start Menu") by its value in
// Explorer's Shell Folders.
std::wstring ShellFolder(const wchar_t* value);

}  // namespace varnelo::e2e
