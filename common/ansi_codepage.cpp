/*
 * Converts text unit by unit, keeping ASCII and replacing the rest, so lengths stay equal.
 */
#include "common/ansi_codepage.h"

namespace varnelo {

std::string AsciiCodePage::FromText(std::u16string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string AsciiCodePage::ToText(std::string_view bytes) const {
  std::u16string out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    // Where char is signed, byte 0xE9 would be negative and pass as ASCII.
    const auto u = static_cast<unsigned char>(b);
    out.push_back(u < 0x80 ? char16_t{u} : char16_t{0xFFFD});
  }
  return out;
}

}  // namespace varnelo
