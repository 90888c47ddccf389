/*
 * Lays out the window in two steps: DesignLayout gives positions in 96-dpi units, then the
 * ScaleToDpi overloads turn them into pixels. Scale from the design values each time, since a
 * scaled layout is already rounded.
 */
#include "installer/window_layout.h"

#include <cstdint>

namespace varnelo {

WindowLayout DesignLayout(bool install_mode) {
  WindowLayout l{};
  l.client_width = 499;
  l.client_height = 238;
  l.folder_panel = {24, 16, 453, 73};
  l.folder_edit = {16, 40, 425, 21};
  l.folder_label = {16, 40 - 3 - 13, 48, 13};
  l.browse_button = {384, 8, 57, 26};
  l.run_panel = {24, 96, 453, 125};
  l.start_button = {216, 47, 97, 41};
  l.picture = {16, 8, 49, 90};
  l.progress_bar = {88, 16, 353, 17};
  // Below the picture and the start button, across the panel.
  l.status_line = {16, 104, 425, 14};
  l.font_height = 11;
  if (!install_mode) {
    // The run panel moves up into the folder panel's place; its controls keep their coordinates,
    // which count from the panel's corner. The client height drops from 238 to 165.
    l.run_panel.left = l.folder_panel.left;
    l.run_panel.top = l.folder_panel.top;
    l.client_height -= l.folder_panel.height;
  }
  return l;
}

int ScaleToDpi(int value, int dpi) {
  const int64_t product = int64_t{value} * dpi;
  // Rounds to nearest, halves away from zero: 11 at 144 dpi is 16.5, giving 17, and -11 gives -17.
  return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

DesignRect ScaleToDpi(const DesignRect& r, int dpi) {
  // Edges are scaled, not sizes, so neighbours stay flush at any resolution.
  const int left = ScaleToDpi(r.left, dpi);
  const int top = ScaleToDpi(r.top, dpi);
  // At 144 dpi the start button's edges 47 and 88 become 71 and 132, so its height is 61, not 62.
  return {left, top, ScaleToDpi(r.left + r.width, dpi) - left,
          ScaleToDpi(r.top + r.height, dpi) - top};
}

WindowLayout ScaleToDpi(const WindowLayout& l, int dpi) {
  WindowLayout s = l;
  s.client_width = ScaleToDpi(l.client_width, dpi);
  s.client_height = ScaleToDpi(l.client_height, dpi);
  s.folder_panel = ScaleToDpi(l.folder_panel, dpi);
  s.folder_edit = ScaleToDpi(l.folder_edit, dpi);
  s.folder_label = ScaleToDpi(l.folder_label, dpi);
  s.browse_button = ScaleToDpi(l.browse_button, dpi);
  s.run_panel = ScaleToDpi(l.run_panel, dpi);
  s.start_button = ScaleToDpi(l.start_button, dpi);
  s.picture = ScaleToDpi(l.picture, dpi);
  s.progress_bar = ScaleToDpi(l.progress_bar, dpi);
  s.status_line = ScaleToDpi(l.status_line, dpi);
  s.font_height = ScaleToDpi(l.font_height, dpi);
  return s;
}

}  // namespace varnelo
