/*
 * Finds out whether a folder can be changed by creating a throwaway entry in it, a subfolder or a
 * file, as Windows grants the two rights separately. Both probes take their path from one name
 * builder and return the creation call's error, or 0.
 */
#include "platform/folder_access.h"

#include <atomic>

#include "format/repository_contract.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// A name no one else uses: the temporary files' form, this process's id,
// the time and a counter.
std::wstring UnusedNameIn(std::wstring folder) {
  // Atomic, so that two threads probing within the same tick still get different names.
  static std::atomic<unsigned> counter{0};
  if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
  return folder + AsciiToWide(contract::kTempFilePrefix) + L"probe-" +
         std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount()) +
         L"-" + std::to_wstring(counter++) + AsciiToWide(contract::kTempFileExtension);
}

}  // namespace

DWORD TryCreateFolderIn(const std::wstring& folder) {
  const std::wstring probe = UnusedNameIn(folder);
  if (!::CreateDirectoryW(probe.c_str(), nullptr)) return LastErrorAfterFailure();
  ::RemoveDirectoryW(probe.c_str());
  return 0;
}

DWORD TryCreateFileIn(const std::wstring& folder) {
  const std::wstring probe = UnusedNameIn(folder);
  // Delete-on-close needs DELETE access, and CREATE_NEW fails rather than touch an existing file.
  const UniqueFile file(::CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
  if (!file) return LastErrorAfterFailure();
  return 0;
}

}  // namespace varnelo
