// Program entry of VarneloSetup.exe.
#include <windows.h>

#include <commctrl.h>

#include "installer/application.h"
#include "installer/repository_setting.h"
#include "installer/setup_window.h"
#include "platform/file_system.h"
#include "platform/module_function.h"

namespace {

// An installer is often started from a downloads folder, where a planted DLL
// named like a system one would otherwise be loaded: load system DLLs from
// the system folder only.
void RestrictDllSearch() {
  const auto set_default_dll_directories = varnelo::GetLoadedSystemFunction<BOOL(WINAPI*)(DWORD)>(
      L"kernel32.dll", "SetDefaultDllDirectories");
  if (set_default_dll_directories != nullptr) {
    set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  ::SetDllDirectoryW(L"");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) {
  RestrictDllSearch();
  int exit_code = 0;
  {
    varnelo::Application application;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    varnelo::Guarded([&] {
      varnelo::UpdateWorkerSettings runs;
      runs.repository = varnelo::ConfiguredRepositoryHost();
      runs.list_public_key = varnelo::ConfiguredListPublicKey();
      varnelo::SetupWindow form(varnelo::ProgramFolder(), std::move(runs), application);
      form.CreateAndShow(show_command);
      application.SetMainWindow(form.Handle());
      exit_code = application.Run();
    });
  }
  // The window stopped any run still going before it closed.
  return exit_code;
}
