// Bytes written as hex digits in the tests' tables.
#pragma once

#include <string>
#include <string_view>

namespace varnelo::test {

// Bytes from hex digits; blanks are ignored.
inline std::string HexBytes(std::string_view hex) {
  std::string bytes;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return bytes;
}

}  // namespace varnelo::test
