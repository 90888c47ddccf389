#include "platform/force_delete.h"

#include <cwchar>

#include "format/repository_contract.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace varnelo {

namespace {
constexpr size_t kTempNameBuffer = 255;
}  // namespace

DWORD ForceDeleteFile(const std::wstring& file_name) {
  if (!FileExists(file_name)) return 0;
  if (::DeleteFileW(file_name.c_str())) return 0;

  const std::wstring folder = FolderOfPath(file_name);
  // GetTempFileNameW may need up to MAX_PATH characters; a name that would
  // not fit the 255-character buffer is refused rather than cut short.
  wchar_t temp[MAX_PATH + 1] = {};
  if (::GetTempFileNameW(folder.c_str(), AsciiToWide(contract::kTempFilePrefix).c_str(), 0,
                         temp) == 0) {
    return LastErrorAfterFailure();
  }
  if (wcslen(temp) >= kTempNameBuffer) {
    ::DeleteFileW(temp);
    return ERROR_FILENAME_EXCED_RANGE;
  }
  if (!::DeleteFileW(temp)) return LastErrorAfterFailure();
  if (!::MoveFileExW(file_name.c_str(), temp, MOVEFILE_REPLACE_EXISTING)) {
    return LastErrorAfterFailure();
  }
  // Needs administrator rights on most systems; failing here only leaves the
  // file for a later sweep.
  ::MoveFileExW(temp, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return 0;
}

}  // namespace varnelo
