// An 8-bit code page, as a seam: on Windows the system's ANSI code page
// (CP_ACP, 936 on a Chinese Windows; platform/win_text.h), elsewhere and in
// tests one of our own.
#pragma once

#include <string>
#include <string_view>

namespace varnelo {

class AnsiCodePage {
 public:
  virtual ~AnsiCodePage() = default;
  // Text to the code page; characters it cannot represent become its default
  // character.
  virtual std::string FromText(std::u16string_view text) const = 0;
  virtual std::u16string ToText(std::string_view bytes) const = 0;
};

// ASCII only: other characters become '?' one way and U+FFFD the other.
class AsciiCodePage final : public AnsiCodePage {
 public:
  std::string FromText(std::u16string_view text) const override;
  std::u16string ToText(std::string_view bytes) const override;
};

}  // namespace varnelo
