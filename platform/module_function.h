// Functions looked up in a module at run time, as pointers of their real
// types, and the one-time registration of a window class.
#pragma once

#include <windows.h>

namespace varnelo {

// The export `name` of `module` as a `Function` (a function pointer type);
// nullptr when the module is null or lacks the export. The detour through a
// pointer to a function without parameters is the conversion the compiler
// accepts without a warning about incompatible function types.
template <typename Function>
Function GetProcAddressAs(HMODULE module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Sets `function` to the export `name` of `module` (GetProcAddressAs); false
// when it is missing.
template <typename Function>
bool ResolveExport(HMODULE module, const char* name, Function& function) noexcept {
  function = GetProcAddressAs<Function>(module, name);
  return function != nullptr;
}

// Loads the DLL `file_name` from the system folder only, never from the
// program's folder, where a planted copy could lie: for a DLL that is not a
// KnownDLL and so must not be imported. On Windows 7 without update
// KB2533623, which knows no LOAD_LIBRARY_SEARCH_* flags, the full path names
// the system folder's copy just as surely. nullptr when it cannot be loaded
// (GetLastError says why).
HMODULE LoadSystemFolderLibrary(const wchar_t* file_name);

// The export `name` of a system module that every process has loaded
// (kernel32.dll, user32.dll).
template <typename Function>
Function GetLoadedSystemFunction(const wchar_t* module, const char* name) noexcept {
  return GetProcAddressAs<Function>(::GetModuleHandleW(module), name);
}

// Registers the class once per process: the first call registers it, later
// calls (with the same class name) return at once. True when the class is
// registered.
bool RegisterWindowClassOnce(const WNDCLASSEXW& window_class);

}  // namespace varnelo
