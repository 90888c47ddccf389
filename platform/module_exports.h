// Functions looked up in a module at run time, as pointers of their real
// types.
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

// The export `name` of a system module that every process has loaded
// (kernel32.dll, user32.dll, ntdll.dll).
template <typename Function>
Function GetLoadedSystemFunction(const wchar_t* module, const char* name) noexcept {
  return GetProcAddressAs<Function>(::GetModuleHandleW(module), name);
}

}  // namespace varnelo
