/*
 * Loads system DLLs by a search limited to the system folder, and registers window classes so that
 * repeating the call does no harm.
 */
#include "platform/module_function.h"

#include <string>

namespace varnelo {

HMODULE LoadSystemFolderLibrary(const wchar_t* file_name) {
  HMODULE module = ::LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // A buffer too small yields the size needed, not a length copied.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + file_name;
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool RegisterWindowClassOnce(const WNDCLASSEXW& window_class) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(window_class.hInstance, window_class.lpszClassName, &existing)) {
    return true;
  }
  // Another thread may have registered the class since the lookup.
  return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace varnelo
