#include "tests/win/planted_dlls.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>

#include "platform/unique_handle.h"
#include "test_paths.h"
#include "tests/win/test_files.h"

namespace varnelo::test {
namespace {

const std::wstring kPlantedDll = VARNELO_TEST_WINE_BINARY_DIR L"\\planted-dll\\planted.dll";
const std::wstring kPlainLoad = VARNELO_TEST_WINE_BINARY_DIR L"\\planted-dll\\plain_load.exe";
constexpr DWORD kTimeout = 60000;

std::wstring OverridesKey(const std::wstring& program) {
  return L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
}

// Wine names a DLL in its load order without ".dll".
std::wstring Stem(const std::wstring& dll) { return dll.substr(0, dll.size() - 4); }

}  // namespace

const std::vector<std::wstring>& PlantedDllNames() {
  static const std::vector<std::wstring> names = {
      // Imports of comctl32.dll (Common Controls 6), which the window needs
      // and which is no KnownDLL: a static import of it maps it before the
      // program's first instruction, with these searched in its folder.
      L"uxtheme.dll",
      L"version.dll",
      // Loaded by the window manager's and the shell's code (non-client
      // rendering, shell properties, the user profile, CryptBase under
      // advapi32's and rpcrt4's crypto calls).
      L"dwmapi.dll",
      L"cryptbase.dll",
      L"propsys.dll",
      L"profapi.dll",
      // CNG, for the SHA-256 of 7z.dll and the list's signature.
      L"bcrypt.dll",
      // WinHTTP, for the user's Internet settings and their configuration
      // script at the start of every run.
      L"winhttp.dll",
      // WIC, which COM loads for the window's picture.
      L"windowscodecs.dll",
      // The common controls themselves: the manifest's activation context
      // must send the name to the side-by-side Common Controls 6.
      L"comctl32.dll",
  };
  return names;
}

const char* WineOnlyReasonTaken(const std::wstring& name) {
  const bool under_wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!under_wine) return nullptr;
  if (name == L"version.dll") {
    // Wine's user32.dll imports version.dll (Windows' does not, and Windows'
    // user32 is a KnownDLL, whose dependencies come from the system folder):
    // the process's static imports take it before the program's first
    // instruction, searched in the program's folder first.
    return "Wine's own user32.dll imports version.dll, resolved before the program runs";
  }
  return nullptr;
}

bool PlantDlls(const std::wstring& folder) {
  for (const std::wstring& name : PlantedDllNames()) {
    if (!::CopyFileW(kPlantedDll.c_str(), (folder + name).c_str(), FALSE)) return false;
  }
  return true;
}

bool PlantedCopyTaken(const std::wstring& folder, const std::wstring& name) {
  return PathExists(folder + name + L".loaded");
}

std::wstring PlainLoadProgram() { return kPlainLoad; }

DWORD RunPlainLoad(const std::wstring& folder, const std::wstring& name) {
  std::wstring command = L"\"" + folder + L"plain_load.exe\" " + name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info)) {
    return 0xFFFFFFFF;
  }
  UniqueKernelHandle process(info.hProcess);
  UniqueKernelHandle thread(info.hThread);
  if (::WaitForSingleObject(process.get(), kTimeout) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 3);
    return 0xFFFFFFFE;
  }
  DWORD code = 0xFFFFFFFD;
  ::GetExitCodeProcess(process.get(), &code);
  return code;
}

NativeFirstLoadOrder::NativeFirstLoadOrder(std::vector<std::wstring> programs,
                                           WineOnlyNames wine_only_names)
    : programs_(std::move(programs)) {
  for (const std::wstring& name : PlantedDllNames()) {
    if (wine_only_names == WineOnlyNames::kLeaveOut && WineOnlyReasonTaken(name) != nullptr) {
      continue;
    }
    names_.push_back(name);
  }
  static constexpr wchar_t kOrder[] = L"native,builtin";
  for (const std::wstring& program : programs_) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, OverridesKey(program).c_str(), 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      ok_ = false;
      continue;
    }
    for (const std::wstring& name : names_) {
      ok_ = ::RegSetValueExW(key, Stem(name).c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(kOrder),
                             sizeof kOrder) == ERROR_SUCCESS &&
            ok_;
    }
    ::RegCloseKey(key);
  }
}

NativeFirstLoadOrder::~NativeFirstLoadOrder() {
  for (const std::wstring& program : programs_) {
    for (const std::wstring& name : names_) {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, OverridesKey(program).c_str(), Stem(name).c_str());
    }
  }
}

std::vector<std::wstring> LoadedModules(DWORD process_id) {
  std::vector<std::wstring> modules;
  UniqueFile snapshot(  // INVALID_HANDLE_VALUE when it fails
      ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, process_id));
  if (!snapshot) return modules;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Module32FirstW(snapshot.get(), &entry); more;
       more = ::Module32NextW(snapshot.get(), &entry)) {
    modules.emplace_back(entry.szExePath);
  }
  return modules;
}

namespace {

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

bool LoadsCommonControls6(DWORD process_id) {
  for (std::wstring path : LoadedModules(process_id)) {
    if (!EqualIgnoringCase(FileNameOf(path), L"comctl32.dll")) continue;
    std::transform(path.begin(), path.end(), path.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(::towlower(c)); });
    if (path.find(L"\\winsxs\\") != std::wstring::npos &&
        path.find(L"_microsoft.windows.common-controls_6595b64144ccf1df_6.") != std::wstring::npos) {
      return true;
    }
  }
  return false;
}

std::vector<std::wstring> ModulesLoadedFrom(DWORD process_id, const std::wstring& folder) {
  std::vector<std::wstring> found;
  for (const std::wstring& path : LoadedModules(process_id)) {
    if (EqualIgnoringCase(FolderOf(path), folder) && WineOnlyReasonTaken(FileNameOf(path)) == nullptr) {
      found.push_back(path);
    }
  }
  return found;
}

}  // namespace varnelo::test
