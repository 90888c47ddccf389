// A picture box that shows a JPEG from the program's resources, stretched to
// the box with its proportions kept (decoded and scaled through WIC).
#pragma once

#include <windows.h>

namespace varnelo {

// `resource_id` names an RCDATA resource holding the JPEG bytes.
HWND CreatePictureControl(HWND parent, int id, int resource_id);

}  // namespace varnelo
