/*
 * Loads a DLL from the system folder and fills the caller's function pointers, all of them or
 * none. Load keeps the new module in a local owner while it looks up the exports and moves it into
 * module_ only once every one is found, so an early return unloads it.
 */
#include "platform/system_library.h"

#include <string>
#include <utility>

#include "platform/system_result.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// A failed call's code, never 0: `fallback` when the system left none.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = ::GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

SystemResult<UniqueModule> LoadFromSystemFolder(const wchar_t* file_name) {
  UniqueModule module(::LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (module) return SystemResult<UniqueModule>(std::move(module));
  // ERROR_INVALID_PARAMETER: a Windows without the search flags.
  if (::GetLastError() != ERROR_INVALID_PARAMETER) {
    return SystemFailure{LastErrorOr(ERROR_MOD_NOT_FOUND)};
  }
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // A buffer that is too small yields the needed size instead of a path, so a length of MAX_PATH
  // or more is no path.
  if (length == 0 || length >= MAX_PATH) return SystemFailure{LastErrorOr(ERROR_MOD_NOT_FOUND)};
  const std::wstring path = std::wstring(folder, length) + L"\\" + file_name;
  module.reset(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) return SystemFailure{LastErrorOr(ERROR_MOD_NOT_FOUND)};
  return SystemResult<UniqueModule>(std::move(module));
}

}  // namespace

DWORD SystemLibrary::Load(const wchar_t* file_name, std::initializer_list<SystemExport> exports) {
  // The previous library goes first, even if this load then fails, so pointers taken from it must
  // no longer be called.
  module_.reset();
  failed_call_.clear();
  // Also clears pointers already set in this call, which would dangle once the module is unloaded.
  const auto clear = [&exports] {
    for (const SystemExport& e : exports) e.Set(nullptr);
  };
  SystemResult<UniqueModule> loaded = LoadFromSystemFolder(file_name);
  if (!loaded) {
    clear();
    failed_call_ = L"LoadLibrary " + std::wstring(file_name);
    return loaded.error();
  }
  for (const SystemExport& e : exports) {
    const FARPROC address = ::GetProcAddress(loaded->get(), e.name());
    if (address == nullptr) {
      // Read before anything else runs, as later calls could replace the thread's last error.
      const DWORD error = LastErrorOr(ERROR_PROC_NOT_FOUND);
      clear();
      failed_call_ = L"GetProcAddress " + AsciiToWide(e.name());
      return error;
    }
    e.Set(address);
  }
  module_ = std::move(loaded).value();
  return ERROR_SUCCESS;
}

}  // namespace varnelo
