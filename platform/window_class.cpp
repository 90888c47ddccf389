#include "platform/window_class.h"

namespace varnelo {

bool RegisterWindowClassOnce(const WNDCLASSEXW& window_class) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(window_class.hInstance, window_class.lpszClassName, &existing)) {
    return true;
  }
  return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace varnelo
