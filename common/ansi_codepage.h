// The system's ANSI code page, as a seam: on Windows it is CP_ACP (936 on a
// Chinese Windows); platform-free builds and tests may supply their own.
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

// The code page of the running system. Windows builds take CP_ACP; other
// builds have no system code page and use AsciiCodePage.
const AnsiCodePage& SystemAnsiCodePage();

}  // namespace varnelo
