#include "installer/shell_integration.h"

#include "platform/module_function.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "common/errors.h"
#include "platform/com_ptr.h"
#include "platform/file_system.h"
#include "platform/shell_link_ids.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {

namespace {

constexpr IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr wchar_t kExplorerKey[] = L"Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer";

}  // namespace

std::wstring ReadShellFolder(const wchar_t* value_name) {
  HKEY raw = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kExplorerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &raw, nullptr) != ERROR_SUCCESS) {
    return {};
  }
  UniqueRegistryKey explorer(raw);
  raw = nullptr;
  if (::RegOpenKeyExW(explorer.get(), L"Shell Folders", 0, KEY_READ, &raw) != ERROR_SUCCESS) {
    return {};
  }
  UniqueRegistryKey shell_folders(raw);
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(shell_folders.get(), value_name, nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(shell_folders.get(), value_name, nullptr, &type,
                         reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

void CreateShortcuts(const std::wstring& name, const std::wstring& description,
                     const std::wstring& target) {
  ComPtr<IUnknown> object;
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(::CoCreateInstance(kClsidShellLink, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kIidUnknown,
                                reinterpret_cast<void**>(object.Put()))) ||
      FAILED(object->QueryInterface(kIidShellLinkW, reinterpret_cast<void**>(link.Put()))) ||
      FAILED(object->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(file.Put())))) {
    throw Error(u"无法创建快捷方式对象");
  }
  link->SetPath(target.c_str());
  link->SetWorkingDirectory(FolderOfPath(target).c_str());
  link->SetDescription(description.c_str());
  const std::wstring desktop = ReadShellFolder(L"Desktop");
  file->Save((desktop + L"\\" + name + L".lnk").c_str(), FALSE);
  const std::wstring start_menu = ReadShellFolder(L"Start Menu");
  file->Save((start_menu + L"\\" + name + L".lnk").c_str(), FALSE);
}

bool DecideWindows64Bit(bool has_is_wow64_process, bool is_wow64, bool has_native_system_info,
                        WORD native_architecture) {
  if (!has_is_wow64_process || !is_wow64 || !has_native_system_info) return false;
  return native_architecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         native_architecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool IsWindows64Bit() {
  HMODULE kernel32 = ::GetModuleHandleW(L"KERNEL32.DLL");
  if (kernel32 == nullptr) kernel32 = ::LoadLibraryW(L"KERNEL32.DLL");
  if (kernel32 == nullptr) return false;
  const auto is_wow64_process =
      GetProcAddressAs<BOOL(WINAPI*)(HANDLE, PBOOL)>(kernel32, "IsWow64Process");
  const auto get_native_system_info =
      GetProcAddressAs<void(WINAPI*)(LPSYSTEM_INFO)>(kernel32, "GetNativeSystemInfo");
  SYSTEM_INFO info{};
  if (get_native_system_info != nullptr) get_native_system_info(&info);
#ifdef _WIN64
  (void)is_wow64_process;
  // The 64-bit build runs on 64-bit Windows by definition; only the processor
  // is in question.
  return DecideWindows64Bit(true, true, get_native_system_info != nullptr,
                            info.wProcessorArchitecture);
#else
  BOOL wow64 = FALSE;
  if (is_wow64_process != nullptr && !is_wow64_process(::GetCurrentProcess(), &wow64))
    wow64 = FALSE;
  return DecideWindows64Bit(is_wow64_process != nullptr, wow64 != FALSE,
                            get_native_system_info != nullptr, info.wProcessorArchitecture);
#endif
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n < MAX_PATH ? n : 0);
}

std::wstring RegistrationCommand(const std::wstring& system_folder, const std::wstring& folder,
                                 bool windows_64bit) {
  return L"\"" + WithTrailingBackslash(system_folder) + L"regsvr32.exe\" /s \"" + folder +
         (windows_64bit ? L"zolmar64.dll" : L"zolmar32.dll") + L"\"";
}

}  // namespace varnelo
