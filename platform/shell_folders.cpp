#include "platform/shell_folders.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/system_error.h"
#include "platform/unique_handle.h"

namespace varnelo {

SystemResult<std::wstring> FindShellFolder(ShellFolder folder) {
  const KNOWNFOLDERID& id = folder == ShellFolder::kDesktop ? FOLDERID_Desktop : FOLDERID_StartMenu;
  PWSTR raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The text is the caller's to free whatever the answer.
  const UniqueTaskMemoryText text(raw);
  if (FAILED(result)) return SystemFailure{ErrorCodeOfResult(result)};
  if (!text) return SystemFailure{ErrorCodeOfResult(E_FAIL)};
  return std::wstring(text.get());
}

std::wstring ShellFolderPathOf(ShellFolder folder) {
  return FindShellFolder(folder).value_or(std::wstring());
}

namespace {

std::wstring KnownFolderPath(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  // Named whether or not it exists: a user's programs folder often does not
  // until the first per-user installation.
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  const UniqueTaskMemoryText text(raw);
  return SUCCEEDED(result) && text ? std::wstring(text.get()) : std::wstring();
}

std::wstring EnvironmentValue(const wchar_t* name) {
  wchar_t value[MAX_PATH + 1];
  const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH + 1);
  return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(value, length);
}

}  // namespace

std::wstring ProgramsFolderPath(ProgramsFolder folder) {
  if (folder == ProgramsFolder::kProgramFiles) {
    // A 32-bit program on 64-bit Windows is shown "Program Files (x86)" as
    // its Program Files; the product is installed for the system's own
    // bitness, whose folder Windows gives such a program in ProgramW6432.
    std::wstring native = EnvironmentValue(L"ProgramW6432");
    return native.empty() ? KnownFolderPath(FOLDERID_ProgramFiles) : native;
  }
  // Windows 7 and later name it; some systems (Wine) do not, and there it
  // is the same folder below the local application data.
  std::wstring user = KnownFolderPath(FOLDERID_UserProgramFiles);
  if (!user.empty()) return user;
  const std::wstring local = KnownFolderPath(FOLDERID_LocalAppData);
  return local.empty() ? std::wstring() : local + L"\\Programs";
}

}  // namespace varnelo
