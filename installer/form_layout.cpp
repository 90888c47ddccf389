/*
 * Holds the window's geometry in 96 DPI pixels and scales it. DesignLayout gives the rectangles
 * for a mode, and the FormLayout overload of ScaleToDpi passes each through the rectangle and
 * integer overloads.
 */
#include "installer/form_layout.h"

#include <cstdint>

namespace varnelo {

FormLayout DesignLayout(bool install_mode) {
  FormLayout l{};
  l.client_width = 499;
  l.client_height = 218;
  l.panel1 = {24, 16, 453, 73};
  l.edit = {16, 40, 425, 21};
  // The label ends 3 pixels above the edit: its top is 40 - 3 - 13 = 24.
  l.edit_label = {16, 40 - 3 - 13, 48, 13};
  l.browse = {384, 8, 57, 26};
  l.panel2 = {24, 96, 453, 105};
  l.start = {216, 47, 97, 41};
  l.image = {16, 8, 49, 90};
  l.progress = {88, 16, 353, 17};
  l.font_height = 11;
  // The height falls from 218 to 145, so the margin below panel2 stays the same.
  if (!install_mode) {
    l.panel2.left = l.panel1.left;
    l.panel2.top = l.panel1.top;
    l.client_height -= l.panel1.height;
  }
  return l;
}

// Rounds to nearest, halves away from zero; the product is 64-bit so that it cannot overflow.
int ScaleToDpi(int value, int dpi) {
  const int64_t product = int64_t{value} * dpi;
  return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

DesignRect ScaleToDpi(const DesignRect& r, int dpi) {
  // Edges are scaled, not sizes, so neighbours stay flush at any resolution.
  const int left = ScaleToDpi(r.left, dpi);
  const int top = ScaleToDpi(r.top, dpi);
  // With left 1 and width 1 at 144 DPI the edges land on 2 and 3, so the width is 1, where scaling
  // it alone would give 2.
  return {left, top, ScaleToDpi(r.left + r.width, dpi) - left,
          ScaleToDpi(r.top + r.height, dpi) - top};
}

FormLayout ScaleToDpi(const FormLayout& l, int dpi) {
  FormLayout s = l;
  s.client_width = ScaleToDpi(l.client_width, dpi);
  s.client_height = ScaleToDpi(l.client_height, dpi);
  s.panel1 = ScaleToDpi(l.panel1, dpi);
  s.edit = ScaleToDpi(l.edit, dpi);
  s.edit_label = ScaleToDpi(l.edit_label, dpi);
  s.browse = ScaleToDpi(l.browse, dpi);
  s.panel2 = ScaleToDpi(l.panel2, dpi);
  s.start = ScaleToDpi(l.start, dpi);
  s.image = ScaleToDpi(l.image, dpi);
  s.progress = ScaleToDpi(l.progress, dpi);
  s.font_height = ScaleToDpi(l.font_height, dpi);
  return s;
}

}  // namespace varnelo
