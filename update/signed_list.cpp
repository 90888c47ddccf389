#include "update/signed_list.h"

namespace varnelo {

SignedListSplit SplitSignedList(std::string_view document) {
  SignedListSplit split;
  // The root map's header and at least one byte of its first entry.
  if (document.size() < 2 + kListSignatureTrailerSize) {
    split.form = SignedListForm::kTooShort;
    return split;
  }
  if (document.front() != kSignedListRootHeader) {
    split.form = SignedListForm::kNotThreeEntryMap;
    return split;
  }
  const size_t signed_size = document.size() - kListSignatureTrailerSize;
  if (document.substr(signed_size, kListSignatureHeader.size()) != kListSignatureHeader) {
    split.form = SignedListForm::kNoSignatureAtEnd;
    return split;
  }
  split.form = SignedListForm::kSigned;
  split.signed_bytes = document.substr(0, signed_size);
  split.signature = document.substr(signed_size + kListSignatureHeader.size());
  return split;
}

namespace {

// The 6-bit value of a Base64 digit; -1 for anything else ("=" included).
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  unsigned long bits = 0;  // the digits of the current group of four
  const size_t digits = text.size() - padding;
  for (size_t i = 0; i < digits; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned long>(value);
    if (i % 4 == 3) {
      bytes += static_cast<char>((bits >> 16) & 0xFF);
      bytes += static_cast<char>((bits >> 8) & 0xFF);
      bytes += static_cast<char>(bits & 0xFF);
      bits = 0;
    }
  }
  // A last group of three digits holds two bytes and 2 unused bits, one of
  // two digits holds one byte and 4 unused bits.
  if (padding == 1) {
    if ((bits & 0x3) != 0) return std::nullopt;
    bytes += static_cast<char>((bits >> 10) & 0xFF);
    bytes += static_cast<char>((bits >> 2) & 0xFF);
  } else if (padding == 2) {
    if ((bits & 0xF) != 0) return std::nullopt;
    bytes += static_cast<char>((bits >> 4) & 0xFF);
  }
  return bytes;
}

}  // namespace varnelo
