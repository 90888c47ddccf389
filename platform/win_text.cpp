/*
 * Converts between UTF-16 and UTF-8 or the system's ANSI code page. Two helpers do the Windows
 * calls for a given code page, and the public functions and WindowsAnsiCodePage are thin layers
 * over them. WideToUtf8 alone goes through Utf16ToUtf8 instead.
 */
#include "platform/win_text.h"

#include <windows.h>

#include "common/ansi_codepage.h"
#include "common/utf8.h"

namespace varnelo {

namespace {

std::wstring MultiByteToWide(UINT code_page, std::string_view bytes) {
  // Windows treats a length of 0 as an error, so empty input is answered here.
  if (bytes.empty()) return {};
  // The first call only measures, the second fills. With an explicit length no terminator is
  // counted: the two UTF-8 bytes of U+00E9 give n = 1.
  const int n =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string WideToMultiByte(UINT code_page, std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

class WindowsAnsiCodePage final : public AnsiCodePage {
 public:
  std::string FromText(std::u16string_view text) const override {
    return WideToMultiByte(CP_ACP, ToWide(text));
  }
  std::u16string ToText(std::string_view bytes) const override {
    return FromWide(MultiByteToWide(CP_ACP, bytes));
  }
};

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) { return MultiByteToWide(CP_UTF8, utf8); }
std::string WideToUtf8(std::wstring_view wide) { return Utf16ToUtf8(FromWide(wide)); }
std::wstring AnsiToWide(std::string_view ansi) { return MultiByteToWide(CP_ACP, ansi); }
std::string WideToAnsi(std::wstring_view wide) { return WideToMultiByte(CP_ACP, wide); }

const AnsiCodePage& SystemAnsiCodePage() {
  // Built on first use, which C++ makes thread-safe for a local static; the reference stays valid
  // until the process's static objects are destroyed.
  static const WindowsAnsiCodePage page;
  return page;
}

}  // namespace varnelo
