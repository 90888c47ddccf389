/*
 * Creates the two shortcuts of an installation through the shell's COM link object, decides
 * whether Windows is 64-bit, and builds the regsvr32 command line for the component.
 * CreateShortcuts fills one link object and saves it twice, and a failure comes back with the step
 * that broke. IsWindows64Bit gathers the answers from kernel32 and leaves the verdict to
 * DecideWindows64Bit, which makes no system call and so can be tried with made-up answers. The
 * flag windows_64bit picks the DLL name in ComponentPath, and RegistrationCommand quotes that path
 * into a command that it returns without launching it.
 */
#include "installer/shell_integration.h"

#include "platform/module_exports.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "format/repository_contract.h"
#include "platform/com_ptr.h"
#include "platform/file_system.h"
#include "platform/shell_folders.h"
#include "platform/shell_link_ids.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {

namespace {

constexpr IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// `place` means something only for the steps kFolder and kSave; the earlier steps concern both
// shortcuts and leave it at its default.
ShortcutFailure Failed(ShortcutStep step, HRESULT result, std::wstring path = {},
                       ShortcutPlace place = ShortcutPlace::kDesktop) {
  ShortcutFailure failure;
  failure.step = step;
  failure.place = place;
  failure.path = std::move(path);
  failure.system_error = ErrorCodeOfResult(result);
  return failure;
}

}  // namespace

std::optional<ShortcutFailure> CreateShortcuts(const std::wstring& name,
                                               const std::wstring& description,
                                               const std::wstring& target) {
  ComPtr<IUnknown> object;
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  // The link and file interfaces are both queried from this one object, so what SetPath and the
  // other setters store is what Save later writes.
  HRESULT hr =
      ::CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                         kIidUnknown, reinterpret_cast<void**>(object.Put()));
  if (SUCCEEDED(hr)) {
    hr = object->QueryInterface(kIidShellLinkW, reinterpret_cast<void**>(link.Put()));
  }
  if (SUCCEEDED(hr)) {
    hr = object->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(file.Put()));
  }
  if (FAILED(hr)) return Failed(ShortcutStep::kLinkObject, hr);
  // The fields are set once, before the loop, because both shortcut files get the same content.
  hr = link->SetPath(target.c_str());
  if (SUCCEEDED(hr)) hr = link->SetWorkingDirectory(FolderOfPath(target).c_str());
  if (SUCCEEDED(hr)) hr = link->SetDescription(description.c_str());
  if (FAILED(hr)) return Failed(ShortcutStep::kLinkFields, hr, target);
  const struct {
    ShortcutPlace place;
    ShellFolder folder;
  } places[] = {{ShortcutPlace::kDesktop, ShellFolder::kDesktop},
                {ShortcutPlace::kStartMenu, ShellFolder::kStartMenu}};
  for (const auto& at : places) {
    const SystemResult<std::wstring> folder = FindShellFolder(at.folder);
    // The shell's HRESULT again: a Windows error code goes back to the
    // HRESULT it came from, any other code is an HRESULT's bits already.
    if (!folder) {
      // Error 5 becomes 0x80070005 here, while a code with its top bit set is negative as an
      // HRESULT and passes through unchanged.
      return Failed(ShortcutStep::kFolder, HRESULT_FROM_WIN32(folder.error()), {}, at.place);
    }
    const std::wstring lnk = *folder + L"\\" + name + L".lnk";
    // FALSE saves a copy without making that path the object's current file, so the desktop save
    // leaves nothing behind that affects the Start Menu one.
    hr = file->Save(lnk.c_str(), FALSE);
    if (FAILED(hr)) return Failed(ShortcutStep::kSave, hr, lnk, at.place);
  }
  return std::nullopt;
}

// A 32-bit process on x64 Windows has is_wow64 true and architecture AMD64, which gives true. On
// 32-bit Windows is_wow64 is false and the architecture is not looked at. Any processor other than
// the two named gives false.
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
  // Both functions are looked up at run time, so the program still loads on a Windows that lacks
  // them; a null pointer then counts as a "no" in the decision.
  const auto is_wow64_process =
      GetProcAddressAs<BOOL(WINAPI*)(HANDLE, PBOOL)>(kernel32, "IsWow64Process");
  const auto get_native_system_info =
      GetProcAddressAs<void(WINAPI*)(LPSYSTEM_INFO)>(kernel32, "GetNativeSystemInfo");
  // Zeroed so that without GetNativeSystemInfo the architecture reads 0, which is x86 and matches
  // neither 64-bit value.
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
  // After a failed call the output is not to be relied on, so it is set back to "not under WOW64".
  if (is_wow64_process != nullptr && !is_wow64_process(::GetCurrentProcess(), &wow64))
    wow64 = FALSE;
  return DecideWindows64Bit(is_wow64_process != nullptr, wow64 != FALSE,
                            get_native_system_info != nullptr, info.wProcessorArchitecture);
#endif
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  // On success the result is the length without the terminator, so below MAX_PATH; if the buffer
  // is too small it is the size needed. Both that case and a failure (0) therefore give an empty
  // string.
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n < MAX_PATH ? n : 0);
}

std::wstring ComponentPath(const std::wstring& folder, bool windows_64bit) {
  return folder + AsciiToWide(windows_64bit ? contract::kComponent64 : contract::kComponent32);
}

std::wstring RegistrationCommand(Registration registration, const std::wstring& system_folder,
                                 const std::wstring& folder, bool windows_64bit) {
  const wchar_t* const switches = registration == Registration::kRegister ? L" /s " : L" /u /s ";
  return L"\"" + WithTrailingBackslash(system_folder) + L"regsvr32.exe\"" + switches + L"\"" +
         ComponentPath(folder, windows_64bit) + L"\"";
}

}  // namespace varnelo
