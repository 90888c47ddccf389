// Between the platform-free UTF-16 text type (std::u16string) and the Windows
// API's wide strings; both are UTF-16 on Windows.
#pragma once

#include <string>
#include <string_view>

#include "common/ansi_codepage.h"

namespace varnelo {

inline std::wstring ToWide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}
inline std::u16string FromWide(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}
inline std::wstring AsciiToWide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// UTF-8 (as std::string) to wide and back, for test and tool code.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// The system ANSI code page (CP_ACP) to wide and back; unrepresentable
// characters become the code page's default character.
std::wstring AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::wstring_view wide);

// The system's ANSI code page (CP_ACP) as the platform-free seam.
const AnsiCodePage& SystemAnsiCodePage();

}  // namespace varnelo
