// The one-time registration of a window class.
#pragma once

#include <windows.h>

namespace varnelo {

// Registers the class once per process: the first call registers it, later
// calls (with the same class name) return at once. True when the class is
// registered.
bool RegisterWindowClassOnce(const WNDCLASSEXW& window_class);

}  // namespace varnelo
