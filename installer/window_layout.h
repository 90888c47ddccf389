// The window's geometry at the design resolution of 96 DPI, for each mode,
// and its scaling to other resolutions.
#pragma once

namespace varnelo {

struct DesignRect {
  int left, top, width, height;
};

struct WindowLayout {
  int client_width, client_height;
  DesignRect folder_panel;   // hidden in update mode
  DesignRect folder_edit;    // in the folder panel
  DesignRect folder_label;   // the edit's label, above it
  DesignRect browse_button;  // in the folder panel
  DesignRect run_panel;
  DesignRect start_button;   // in the run panel
  DesignRect picture;        // in the run panel
  DesignRect progress_bar;   // in the run panel
  DesignRect status_line;    // in the run panel: what the run is doing
  int font_height;           // character height in pixels (Tahoma 8 pt)
};

// Install mode shows the folder panel; update mode moves the run panel to the
// folder panel's place and makes the window shorter by the folder panel's
// height.
WindowLayout DesignLayout(bool install_mode);

// MulDiv-style rounding of a design value to `dpi`.
int ScaleToDpi(int value, int dpi);
DesignRect ScaleToDpi(const DesignRect& rect, int dpi);
WindowLayout ScaleToDpi(const WindowLayout& layout, int dpi);

}  // namespace varnelo
