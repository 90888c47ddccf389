// The one-time registration of a window class.
#pragma once

#include <windows.h>

namespace varnelo {

// Registers the class once per process: the first call registers it, later
// calls (with the same class name) return at once. ERROR_SUCCESS when the
// class is registered, else RegisterClassExW's error code.
[[nodiscard]] DWORD RegisterWindowClassOnce(const WNDCLASSEXW& window_class);

}  // namespace varnelo
