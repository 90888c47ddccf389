// Remote name codec. Platform-free.
#include "format/remote_name.h"

#include "common/base64.h"
#include "common/utf8.h"

namespace varnelo {

namespace {

template <typename Text>
void ReplaceAll(Text& text, typename Text::value_type from, typename Text::value_type to) {
  for (auto& c : text) {
    if (c == from) c = to;
  }
}

// Strict UTF-8 of the lenient decoding (bytes beyond ASCII are no Base64
// digits and are skipped like any other such byte).
std::optional<std::u16string> DecodeToText(std::string_view base64) {
  return Utf8ToUtf16Strict(DecodeBase64Lenient(base64));
}

}  // namespace

std::u16string Base64EncodeText(std::u16string_view text) {
  return AsciiToUtf16(EncodeBase64(Utf16ToUtf8(text), Base64Lines::kBrokenEvery76));
}

std::optional<std::u16string> Base64DecodeText(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (const char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '\x80');
  return DecodeToText(narrow);
}

std::string EncodeRemoteName(std::u16string_view relative_path) {
  std::string name = EncodeBase64(Utf16ToUtf8(relative_path));
  ReplaceAll(name, '/', '_');
  ReplaceAll(name, '+', ')');
  ReplaceAll(name, '=', '(');
  return name;
}

std::optional<std::u16string> DecodeRemoteName(std::string_view remote_name) {
  std::string text(remote_name);
  ReplaceAll(text, '_', '/');
  ReplaceAll(text, ')', '+');
  ReplaceAll(text, '(', '=');
  return DecodeToText(text);
}

}  // namespace varnelo
