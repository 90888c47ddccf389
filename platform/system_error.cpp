/*
 * Turns Windows error codes into message text, and HRESULTs and last errors into plain codes.
 */
#include "platform/system_error.h"

#include "platform/unique_handle.h"

namespace varnelo {

std::wstring SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocated this buffer with LocalAlloc; the owner frees it on return, after the
  // text is copied.
  const UniqueLocalMemory owned(buffer);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return text;
}

DWORD ErrorCodeOfResult(HRESULT result) {
  // 0x80070005 gives 5 (ERROR_ACCESS_DENIED), while 0x80004005 (E_FAIL) has another facility and
  // stays whole.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return HRESULT_CODE(result);
  return static_cast<DWORD>(result);
}

DWORD LastErrorAfterFailure() {
  const DWORD code = ::GetLastError();
  return code != 0 ? code : ERROR_GEN_FAILURE;
}

}  // namespace varnelo
