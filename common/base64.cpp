/*
 * Turns bytes into Base64 text and back through one alphabet, from which the reverse table is
 * built at compile time, so the two directions cannot disagree. Encoding packs three bytes into 24
 * bits and cuts them into four 6-bit digits; decoding does the reverse. The strict decoder only
 * checks the text, then hands its digits to the lenient one, which does the conversion.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace varnelo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = 19;  // 76 characters

constexpr std::array<int8_t, 256> MakeDigitValues() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  // Stopping at 64 leaves out the NUL that ends kAlphabet, so a zero byte stays at -1.
  for (int i = 0; i < 64; ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}
// The 6-bit value of each byte that is a Base64 digit; -1 for every other
// byte ("=" included).
constexpr std::array<int8_t, 256> kDigitValue = MakeDigitValues();

// The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
int DigitValue(char c) { return kDigitValue[static_cast<unsigned char>(c)]; }

uint32_t Byte(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

}  // namespace

std::string EncodeBase64(std::string_view bytes, Base64Lines lines) {
  std::string out;
  // 57 bytes make the 19 groups of one line, and each such line may add CR LF.
  out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 * 2);
  size_t i = 0;
  size_t groups = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (Byte(bytes, i) << 16) | (Byte(bytes, i + 1) << 8) | Byte(bytes, i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
    if (lines == Base64Lines::kBrokenEvery76 && ++groups % kGroupsPerLine == 0) out += "\r\n";
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero: "M" (0x4D) gives the digits 19 and 16, so "TQ==".
    uint32_t v = Byte(bytes, i) << 16;
    if (rest == 2) v |= Byte(bytes, i + 1) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string DecodeBase64Lenient(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;  // the digits of the current group of four
  int digits = 0;
  for (const char c : text) {
    const int value = DigitValue(c);
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++digits == 4) {
      bytes.push_back(static_cast<char>(bits >> 16));
      bytes.push_back(static_cast<char>(bits >> 8));
      bytes.push_back(static_cast<char>(bits));
      bits = 0;
      digits = 0;
    }
  }
  if (digits == 2) {
    // Digits 19 and 16 make 0x4D0; dropping the low 4 bits gives back 0x4D.
    bytes.push_back(static_cast<char>(bits >> 4));
  } else if (digits == 3) {
    bytes.push_back(static_cast<char>(bits >> 10));
    bytes.push_back(static_cast<char>(bits >> 2));
  }
  return bytes;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // The length is at least four here, so the second last character exists. A third "=" stays among
  // the digits and is refused below.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::string_view digits = text.substr(0, text.size() - padding);
  for (const char c : digits) {
    if (DigitValue(c) < 0) return std::nullopt;
  }
  // A last group of three digits holds two bytes and 2 unused bits, one of
  // two digits one byte and 4 unused bits; a single digit holds no byte.
  const size_t leftover = digits.size() % 4;
  if (leftover == 1) return std::nullopt;
  if (leftover != 0) {
    const int unused_mask = leftover == 3 ? 0x3 : 0xF;
    // "TR==" ends in digit 17, whose low four bits are 1, so it is refused although its byte
    // equals that of "TQ==".
    if ((DigitValue(digits.back()) & unused_mask) != 0) return std::nullopt;
  }
  return DecodeBase64Lenient(digits);
}

}  // namespace varnelo
