// Remote name codec. Platform-free.
#include "common/remote_name.h"

#include <array>
#include <cstdint>

#include "common/errors.h"
#include "common/utf8.h"

namespace varnelo {

namespace {

// A character's position is its 6-bit value; the decode table is built from the same string, so
// both directions agree.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = 19;  // 76 characters

// Maps an ASCII character to its 6-bit value, or -1 outside the alphabet. There are only 128
// entries, so a caller must check the range before indexing.
constexpr std::array<int8_t, 128> MakeDecodeTable() {
  std::array<int8_t, 128> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 128> kDecodeTable = MakeDecodeTable();

void ReplaceAll(std::u16string& text, char16_t from, char16_t to) {
  for (char16_t& c : text) {
    if (c == from) c = to;
  }
}

// Base64 of the text's UTF-8 bytes; with `line_breaks`, CR LF after every
// 19th complete group.
std::u16string Base64Encode(std::u16string_view text, bool line_breaks) {
  // An unpaired surrogate becomes U+FFFD here, so text holding one does not come back unchanged
  // from decoding.
  const std::string bytes = Utf16ToUtf8(text);
  std::u16string out;
  // Four characters for every 3 bytes, two for the break after every 57 bytes (19 groups), and
  // four for a padded last group.
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 4);
  size_t i = 0;
  size_t groups = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                       uint32_t{static_cast<uint8_t>(bytes[i + 2])};
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
    if (line_breaks && ++groups % kGroupsPerLine == 0) out.append(u"\r\n");
  }
  // One or two bytes may remain. One byte fills two characters and takes two "="; two bytes fill
  // three characters and take one.
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace

std::u16string Base64EncodeText(std::u16string_view text) { return Base64Encode(text, true); }

std::u16string Base64DecodeText(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int count = 0;
  for (char16_t c : text) {
    // The range test must come first, as it guards the table index. Skipped characters leave the
    // group count alone, so "QQ==QQ==" is read as the single group "QQQQ".
    if (c >= 128 || kDecodeTable[c] < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(kDecodeTable[c]);
    if (++count == 4) {
      // The casts keep the low 8 bits, which cuts the 24 collected bits into three bytes.
      bytes.push_back(static_cast<char>(acc >> 16));
      bytes.push_back(static_cast<char>(acc >> 8));
      bytes.push_back(static_cast<char>(acc));
      acc = 0;
      count = 0;
    }
  }
  // Two characters carry 12 bits: "QQ" gives 0x410, and dropping the low 4 leaves 0x41. Three
  // carry 18 bits, of which 2 are dropped. A single leftover character has too few bits for a byte
  // and adds nothing.
  if (count == 2) {
    bytes.push_back(static_cast<char>(acc >> 4));
  } else if (count == 3) {
    bytes.push_back(static_cast<char>(acc >> 10));
    bytes.push_back(static_cast<char>(acc >> 2));
  }
  auto decoded = Utf8ToUtf16Strict(bytes);
  if (!decoded) throw EncodingError();
  return std::move(*decoded);
}

// Encodes without line breaks, then swaps three characters: "a" becomes "YQ==" and then "YQ((".
// The replacements are not in the Base64 alphabet, so the swap can be undone without ambiguity.
std::string EncodeRemoteName(std::u16string_view relative_path) {
  std::u16string name = Base64Encode(relative_path, false);
  ReplaceAll(name, u'/', u'_');
  ReplaceAll(name, u'+', u')');
  ReplaceAll(name, u'=', u'(');
  // Every character is from the Base64 alphabet or its replacements.
  return std::string(name.begin(), name.end());
}

std::u16string DecodeRemoteName(std::string_view remote_name) {
  // Bytes outside ASCII are not in the alphabet and are skipped like any
  // other such character.
  std::u16string text;
  text.reserve(remote_name.size());
  for (char b : remote_name) {
    const auto u = static_cast<unsigned char>(b);
    text.push_back(u < 0x80 ? char16_t{u} : char16_t{0xFFFD});
  }
  // The swaps must be undone before decoding, which would otherwise skip "_" and ")" as foreign
  // characters and shift all the bits after them.
  ReplaceAll(text, u'_', u'/');
  ReplaceAll(text, u')', u'+');
  ReplaceAll(text, u'(', u'=');
  return Base64DecodeText(text);
}

}  // namespace varnelo
