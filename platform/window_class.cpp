/*
 * Registers a window class unless one of that name exists, and counts losing the race to another
 * thread as success.
 */
#include "platform/window_class.h"

#include "platform/system_error.h"

namespace varnelo {

DWORD RegisterWindowClassOnce(const WNDCLASSEXW& window_class) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // Looks up by instance and name only; the other fields of an existing class are not compared.
  if (::GetClassInfoExW(window_class.hInstance, window_class.lpszClassName, &existing)) {
    return ERROR_SUCCESS;
  }
  if (::RegisterClassExW(&window_class) != 0) return ERROR_SUCCESS;
  // Another thread may have registered it in between.
  const DWORD error = LastErrorAfterFailure();
  return error == ERROR_CLASS_ALREADY_EXISTS ? ERROR_SUCCESS : error;
}

}  // namespace varnelo
