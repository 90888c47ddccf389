// The window's geometry at the design resolution of 96 DPI, for each mode,
// and its scaling to other resolutions.
#pragma once

namespace varnelo {

struct DesignRect {
  int left, top, width, height;
};

struct FormLayout {
  int client_width, client_height;
  DesignRect panel1;      // folder panel (hidden in update mode)
  DesignRect edit;        // LabeledEdit1, in Panel1
  DesignRect edit_label;  // its label, above it
  DesignRect browse;      // Button1, in Panel1
  DesignRect panel2;      // run panel
  DesignRect start;       // SpeedButton1, in Panel2
  DesignRect image;       // Image1, in Panel2
  DesignRect progress;    // ProgressBar1, in Panel2
  int font_height;        // character height in pixels (Tahoma 8 pt)
};

// Install mode shows the folder panel; update mode moves the run panel to the
// folder panel's place and makes the window shorter by the folder panel's
// height.
FormLayout DesignLayout(bool install_mode);

// MulDiv-style rounding of a design value to `dpi`.
int ScaleToDpi(int value, int dpi);
DesignRect ScaleToDpi(const DesignRect& rect, int dpi);
FormLayout ScaleToDpi(const FormLayout& layout, int dpi);

}  // namespace varnelo
