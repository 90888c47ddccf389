/*
 * Converts bytes to hexadecimal text and back, one byte to two digits. DigitValue accepts both
 * cases and marks other characters with -1, which both IsHexDigit and BytesFromHex rely on.
 */
#include "common/hex_text.h"

namespace varnelo {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // 0xAF becomes 'a' from its high half, then 'f' from its low half.
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

bool IsHexDigit(char c) { return DigitValue(c) >= 0; }

bool BytesFromHex(std::string_view text, std::span<uint8_t> out) {
  // This exact length keeps both indexes below inside the text.
  if (text.size() != out.size() * 2) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = DigitValue(text[2 * i]);
    const int low = DigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace varnelo
