/*
 * Converts between UTF-8 and UTF-16 and checks or escapes UTF-8. All reading of UTF-8 goes through
 * one step that decodes the sequence at the front of the input and reports length 0 when it
 * cannot. The callers loop over that step and differ in their answer to a failure: the strict ones
 * stop, the lenient one puts in U+FFFD, and the printable form writes the byte in hex. In the
 * other direction, unpaired surrogates are replaced, so that conversion has no failure result.
 */
#include "common/utf8.h"

#include <cstdint>

namespace varnelo {

namespace {

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// Surrogates are not checked here; the caller has to replace them first.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600, and both units are consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Decodes only the sequence at the front and ignores what follows it. Callers must test for length
// 0 before they advance, or their loops would never end.
Utf8Sequence DecodeUtf8Sequence(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t length;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and bytes above F4 only values beyond U+10FFFF, so
  // they fall through to the failure below along with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  // Must precede the loop, which reads up to the announced length.
  if (bytes.size() < length) return {};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

namespace {

// A code point as UTF-16: above U+FFFF, a surrogate pair.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // Leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, then D83D and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

// Stops at the first bad sequence and reports its first byte. What was decoded before it stays in
// the output, which is appended to and not cleared.
bool DecodeUtf8Strict(std::string_view bytes, std::u16string* out, uint8_t* bad_byte) {
  // Enough for any input, since a sequence never gives more UTF-16 units than it has bytes.
  if (out != nullptr) out->reserve(out->size() + bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence sequence = DecodeUtf8Sequence(bytes);
    if (sequence.length == 0) {
      *bad_byte = static_cast<uint8_t>(bytes.front());
      return false;
    }
    if (out != nullptr) AppendUtf16(*out, sequence.code_point);
    bytes.remove_prefix(sequence.length);
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence sequence = DecodeUtf8Sequence(bytes);
    AppendUtf16(out, sequence.length == 0 ? char32_t{0xFFFD} : sequence.code_point);
    // A failure consumes one byte, so decoding resumes at the next: E2 82 41 gives U+FFFD twice
    // and then "A".
    bytes.remove_prefix(sequence.length == 0 ? 1 : sequence.length);
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  uint8_t bad_byte = 0;
  return DecodeUtf8Strict(bytes, nullptr, &bad_byte);
}

std::string PrintableUtf8(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence sequence = DecodeUtf8Sequence(bytes);
    // The control characters tested here are one byte long, so escaping the front byte covers the
    // whole character: a line feed becomes \x0A.
    if (sequence.length == 0 || sequence.code_point < 0x20 || sequence.code_point == 0x7F) {
      const auto b = static_cast<uint8_t>(bytes.front());
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0xF];
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, sequence.length));
      bytes.remove_prefix(sequence.length);
    }
  }
  return out;
}

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view bytes) {
  std::u16string out;
  uint8_t bad = 0;
  // The partly filled text is dropped, so a caller gets the whole conversion or nothing.
  if (!DecodeUtf8Strict(bytes, &out, &bad)) return std::nullopt;
  return out;
}

// Widens each char by itself without decoding, so the input must be pure ASCII.
std::u16string AsciiToUtf16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace varnelo
