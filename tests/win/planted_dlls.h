// Copies of system DLLs planted beside a program, as a browser's downloads
// folder can hold them next to VarneloSetup.exe, and the load order under
// which Wine, like Windows, takes such a copy wherever its search finds it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace varnelo::test {

// The names planted: DLLs that are no KnownDLLs on Windows and that a
// window program, its common controls, COM, the shell or CNG load by bare
// name (planted_dlls.cpp says which loads each).
const std::vector<std::wstring>& PlantedDllNames();

// Copies the stand-in (planted_dll.cpp) into `folder` (with a trailing
// backslash) under every planted name. False when a copy fails.
[[nodiscard]] bool PlantDlls(const std::wstring& folder);

// Why Wine, and Wine alone, takes the planted copy `name` from the
// program's folder whatever the program does: nullptr for every name on
// Windows, and for every name that Wine too must leave alone. Such a name is
// left out of the "no planted copy taken" checks, and only under Wine.
const char* WineOnlyReasonTaken(const std::wstring& name);

// True when the copy `name` in `folder` was loaded: its DllMain left
// NAME.loaded beside it.
bool PlantedCopyTaken(const std::wstring& folder, const std::wstring& name);

// Runs plain_load.exe (copied into `folder`) on `name` with `folder` as the
// working folder: a program that loads the name by a plain LoadLibraryW.
// Its exit code: 0 loaded, 1 not loaded; other values: it did not run.
DWORD RunPlainLoad(const std::wstring& folder, const std::wstring& name);
// The file plain_load.exe of this build, to copy beside the planted DLLs.
std::wstring PlainLoadProgram();

// For the programs named (file names, e.g. L"VarneloSetup.exe"), Wine's
// per-program DllOverrides "native,builtin" for every planted name while the
// object lives: a DLL's file is taken over Wine's built-in one wherever the
// search finds it, as Windows always does. WINEDLLOVERRIDES cannot serve:
// Wine reads it from the Unix environment it starts with, which
// scripts/wine-env fixes, and no change from inside Wine reaches the
// programs started there. Windows reads no such key.
//
// With kLeaveOutWineOnlyNames, the names WineOnlyReasonTaken() gives a
// reason for keep Wine's order (built-in first) under Wine: Wine would take
// their planted copies anyway, and the program would stop at its first call
// into a stand-in that exports nothing.
enum class WineOnlyNames { kInclude, kLeaveOut };

class NativeFirstLoadOrder {
 public:
  NativeFirstLoadOrder(std::vector<std::wstring> programs, WineOnlyNames wine_only_names);
  ~NativeFirstLoadOrder();
  NativeFirstLoadOrder(const NativeFirstLoadOrder&) = delete;
  NativeFirstLoadOrder& operator=(const NativeFirstLoadOrder&) = delete;

  // False when a key could not be written.
  bool ok() const { return ok_; }

 private:
  std::vector<std::wstring> programs_;
  std::vector<std::wstring> names_;
  bool ok_ = true;
};

// Full paths of the modules loaded in a running process (a snapshot).
std::vector<std::wstring> LoadedModules(DWORD process_id);
// True when the process has loaded comctl32.dll from the side-by-side
// assembly Microsoft.Windows.Common-Controls 6 (a folder of WinSxS), the
// version the manifest binds, and not only the system folder's version 5.
// (Wine's copy there carries the version resource of 5.80; its folder is
// what tells them apart on both.)
bool LoadsCommonControls6(DWORD process_id);
// The loaded modules of the process whose files lie in `folder` (with a
// trailing backslash), by full path; under Wine without the names that
// WineOnlyReasonTaken() gives a reason for.
std::vector<std::wstring> ModulesLoadedFrom(DWORD process_id, const std::wstring& folder);

}  // namespace varnelo::test
