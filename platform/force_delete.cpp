#include "platform/force_delete.h"

#include <cwchar>

#include "common/repository_contract.h"
#include "platform/file_system.h"
#include "platform/win_text.h"

namespace varnelo {

namespace {
constexpr size_t kTempNameBuffer = 255;
}  // namespace

bool ForceDeleteFile(const std::wstring& file_name) {
  if (!FileExists(file_name)) return true;
  if (::DeleteFileW(file_name.c_str())) return true;

  const std::wstring folder = FolderOfPath(file_name);
  // GetTempFileNameW may need up to MAX_PATH characters; a name that would
  // not fit the 255-character buffer is refused rather than cut short.
  wchar_t temp[MAX_PATH + 1] = {};
  if (::GetTempFileNameW(folder.c_str(), AsciiToWide(contract::kTempFilePrefix).c_str(), 0, temp) == 0) return false;
  if (wcslen(temp) >= kTempNameBuffer) {
    ::DeleteFileW(temp);
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  if (!::DeleteFileW(temp)) return false;
  if (!::MoveFileExW(file_name.c_str(), temp, MOVEFILE_REPLACE_EXISTING)) return false;
  // Needs administrator rights on most systems; failing here only leaves the
  // file for a later sweep.
  ::MoveFileExW(temp, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return true;
}

}  // namespace varnelo
