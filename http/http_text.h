// Character-level helpers shared by the HTTP parsers: ASCII only, as the
// protocol's syntax is.
#pragma once

#include <string_view>

namespace varnelo::http_text {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Without the blanks (space, tab) at either end.
inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace varnelo::http_text
