// A panel: a raised, captionless child window that groups controls and passes
// their notifications on to its parent, as a toolkit panel does.
#pragma once

#include <windows.h>

namespace varnelo {

HWND CreatePanel(HWND parent, int id);

}  // namespace varnelo
