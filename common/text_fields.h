// Reading the small text records the installer and the publisher keep
// (one record a line, fields between separators).
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace varnelo {

// The fields of `text` between each `separator`: n separators give n + 1
// fields, empty ones included.
[[nodiscard]] inline std::vector<std::string_view> SplitFields(std::string_view text,
                                                               char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// The whole of `text` as a decimal `Number` (std::from_chars: a minus sign
// only for signed types, no plus, no blanks); nullopt for anything else,
// a value out of range included.
template <typename Number>
[[nodiscard]] std::optional<Number> ParseDecimal(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace varnelo
