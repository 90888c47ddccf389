#include "installer/common_controls.h"

#include <commctrl.h>

#include "platform/module_exports.h"

namespace varnelo {
namespace {

HMODULE LoadFromSystemFolder() {
  // A bare name, so that the activation context redirects it to the
  // side-by-side Common Controls 6; the flag keeps the library's own
  // dependencies to the system folder as well.
  HMODULE module = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Windows 7 without update KB2533623 knows no LOAD_LIBRARY_SEARCH_* flags
  // (nor SetDefaultDllDirectories). A full path would bypass the redirection
  // to version 6, so the bare name with the default search is what remains
  // there: SetDllDirectoryW(L"") has taken the current folder out of it, the
  // program's folder stays in it for the library's dependencies.
  return ::LoadLibraryW(L"comctl32.dll");
}

}  // namespace

CommonControlsResult LoadCommonControls(DWORD classes) {
  CommonControlsResult result;
  // The controls load the theme library later, by its bare name and on
  // their own (a delayed import). Loaded here from the system folder first,
  // that copy is the one every later load by the name finds, whatever the
  // loader's search would have made of it (Wine's searches the program's
  // folder first there). Never freed, as the controls' library.
  ::LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Never freed: the registered classes' window procedures live in it.
  result.module = LoadFromSystemFolder();
  if (result.module == nullptr) {
    result.error = ::GetLastError();
    return result;
  }
  const auto init_common_controls = GetProcAddressAs<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(
      result.module, "InitCommonControlsEx");
  if (init_common_controls == nullptr) {
    result.status = CommonControlsStatus::kEntryMissing;
    return result;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, classes};
  result.status = init_common_controls(&controls) ? CommonControlsStatus::kReady
                                                  : CommonControlsStatus::kClassesRefused;
  return result;
}

}  // namespace varnelo
