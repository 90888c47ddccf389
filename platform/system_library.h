// Functions of a system DLL, loaded at run time from the system folder only.
//
// A DLL that is no KnownDLL (bcrypt.dll, winhttp.dll, secur32.dll), imported
// statically or loaded by its bare name, is searched for first in the
// program's own folder, where a planted copy would be taken instead. Such a
// DLL is never imported: SystemLibrary loads it by the system folder alone
// and takes its functions by name into pointers of their declared types.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <type_traits>

#include "platform/unique_handle.h"

namespace varnelo {

// One function to take from a library: its exported name and the pointer, of
// the function's own type, that receives it.
class SystemExport {
 public:
  template <typename Function>
  SystemExport(const char* name, Function& slot) noexcept
      : name_(name), slot_(&slot), assign_(&Assign<Function>) {
    static_assert(std::is_pointer_v<Function> &&
                  std::is_function_v<std::remove_pointer_t<Function>>);
  }

  [[nodiscard]] const char* name() const noexcept { return name_; }
  // Sets the pointer to `address` (null clears it).
  void Set(FARPROC address) const noexcept { assign_(slot_, address); }

 private:
  // The detour through a pointer to a function without parameters is the
  // conversion the compiler accepts without a warning about incompatible
  // function types.
  template <typename Function>
  static void Assign(void* slot, FARPROC address) noexcept {
    *static_cast<Function*>(slot) =
        reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  }

  const char* name_;
  void* slot_;
  void (*assign_)(void*, FARPROC) noexcept;
};

// Owns one load of a system DLL whose functions were all found.
class SystemLibrary {
 public:
  // Loads `file_name` (a bare name: L"bcrypt.dll") from the system folder,
  // never from the program's folder, and takes every function of `exports`
  // into its pointer. On Windows 7 without update KB2533623, which knows no
  // LOAD_LIBRARY_SEARCH_* flags, the full path names the system folder's copy
  // just as surely. ERROR_SUCCESS, or the Windows error code of the first
  // call that failed (never 0: ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND
  // when the system left none), which failed_call() then names. After a
  // failure every pointer of `exports` is null and nothing of the library
  // stays loaded.
  [[nodiscard]] DWORD Load(const wchar_t* file_name, std::initializer_list<SystemExport> exports);

  // What failed in the last Load: "LoadLibrary bcrypt.dll", "GetProcAddress
  // BCryptHashData"; empty after a success.
  [[nodiscard]] const std::wstring& failed_call() const noexcept { return failed_call_; }

  // Leaves the loaded library loaded for the rest of the process: for
  // functions that are handed out for the process's life, which must never
  // dangle.
  void KeepForProcess() noexcept { static_cast<void>(module_.release()); }

 private:
  UniqueModule module_;
  std::wstring failed_call_;
};

}  // namespace varnelo
