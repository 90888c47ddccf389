/*
 * Decodes the bytes that a loaded MessagePack node shows and renders them as text for tests to
 * compare. ValueText starts AppendValue, which decodes a node's own bytes with DecodeElement,
 * holds the result against the node's type and child count, then writes a leaf through
 * AppendScalar or recurses into the children. A map's child gets its key from KeyText, which
 * decodes the separate key bytes the same way. Text is collected in a local string, so a
 * disagreement thrown halfway leaves the caller with no partial result.
 */
#include "tests/core/msgpack_walker.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/utf8.h"

namespace varnelo::test {

namespace {

using T = MsgPackType;

constexpr int kSingleDigits = 7;
constexpr int kFloatDigits = 15;

[[noreturn]] void Disagree(const char* what) { throw std::logic_error(what); }

// A forward-only cursor over a view it does not own. pos_ never passes the end, so the subtraction
// in Take cannot wrap.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

  uint64_t Number(size_t size) {
    // Big-endian, as MessagePack stores numbers: bytes 01 02 give (1 << 8) | 2 = 258. The cast to
    // uint8_t stops a byte such as FF from being sign-extended over the bytes already read.
    const std::string_view raw = Take(size);
    uint64_t v = 0;
    for (const char c : raw) v = (v << 8) | static_cast<uint8_t>(c);
    return v;
  }
  std::string_view Take(uint64_t size) {
    // Compared with what is left, and in 64 bits, before any narrowing: adding a huge announced
    // length to pos_ could overflow and pass.
    if (size > bytes_.size() - pos_) Disagree("the element's bytes end early");
    const std::string_view part = bytes_.substr(pos_, static_cast<size_t>(size));
    pos_ += static_cast<size_t>(size);
    return part;
  }
  void End() const {
    if (pos_ != bytes_.size()) Disagree("bytes beyond the element");
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

void AppendHex(std::u16string& out, std::string_view bytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
}

void AppendInteger(std::u16string& out, int64_t value) {
  // The longest value, the lowest int64_t, takes 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, end);
}

// printf's %.<digits>G, written without "+" and leading zeros in the
// exponent, independent of the C locale.
void AppendFloat(std::u16string& out, double value, int digits) {
  if (std::isnan(value)) {
    out.append(u"NAN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? u"-INF" : u"INF");
    return;
  }
  // Also true for negative zero, which to_chars would write as "-0".
  if (value == 0) {
    out.push_back(u'0');
    return;
  }
  char text[64];
  const char* const begin = text;
  const char* const end =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::general, digits).ptr;
  // Small exponents come out in fixed notation without an 'e', and then the whole text is copied.
  // Otherwise 1e+20 becomes 1E20 and 1.5e-07 becomes 1.5E-7.
  const char* e = std::find(begin, end, 'e');
  out.append(begin, e);
  if (e == end) return;
  out.push_back(u'E');
  const char* p = e + 1;
  if (*p == '-') out.push_back(u'-');
  // A minus is already copied and a plus is dropped; the loop below then skips leading zeros but
  // keeps the last digit.
  if (*p == '-' || *p == '+') ++p;
  while (p + 1 < end && *p == '0') ++p;
  out.append(p, end);
}

void AppendScalar(std::u16string& out, const MsgPackScalar& s, bool as_key) {
  switch (s.type) {
    case T::kUnknown:
    case T::kNull:
    case T::kArray:
    case T::kMap:
      return;
    case T::kInteger:
      return AppendInteger(out, s.integer);
    case T::kBoolean:
      out.append(s.boolean ? u"true" : u"false");
      return;
    case T::kFloat32:
      // The digits matter because the float was widened to double: 0.1f gives 0.1 with 7 digits
      // but 0.100000001490116 with 15, which is what a key shows.
      return AppendFloat(out, s.floating, as_key ? kFloatDigits : kSingleDigits);
    case T::kFloat64:
      return AppendFloat(out, s.floating, kFloatDigits);
    case T::kString: {
      const std::optional<std::u16string> text = Utf8ToUtf16Strict(s.bytes);
      if (!text) Disagree("a string that is not UTF-8");
      out.append(*text);
      return;
    }
    case T::kBinary:
      return AppendHex(out, s.bytes);
    case T::kExtended:
      out.append(u"{TypeId:");
      AppendInteger(out, s.ext_type);
      out.append(u",Data:");
      AppendHex(out, s.bytes);
      out.push_back(u'}');
      return;
  }
}

void AppendValue(std::u16string& out, const MsgPackNode& node) {
  // Handled before decoding, since DecodeElement throws on empty bytes.
  if (node.type() == T::kUnknown) {
    if (!node.encoded().empty()) Disagree("bytes on an empty node");
    return;
  }
  const MsgPackScalar s = DecodeElement(node.encoded());
  if (s.type != node.type()) Disagree("the bytes are of another type");
  if (s.type != T::kArray && s.type != T::kMap) return AppendScalar(out, s, false);
  // A map counts pairs, and each child carries both key and value, so header 81 (one pair) goes
  // with one child.
  if (s.count != node.size()) Disagree("the header announces another number of children");
  const bool map = s.type == T::kMap;
  out.push_back(map ? u'{' : u'[');
  bool first = true;
  for (const MsgPackNode& child : node.children()) {
    if (!first) out.push_back(u',');
    first = false;
    if (map) {
      out.append(KeyText(child));
      out.push_back(u':');
    } else if (child.key_type() != T::kUnknown) {
      Disagree("an array's child with a key");
    }
    AppendValue(out, child);
  }
  out.push_back(map ? u'}' : u']');
}

}  // namespace

MsgPackScalar DecodeElement(std::string_view encoded) {
  Bytes in(encoded);
  MsgPackScalar s;
  const auto b = static_cast<uint8_t>(in.Number(1));
  const auto integer = [&](int64_t v) {
    s.type = T::kInteger;
    s.integer = v;
  };
  const auto payload = [&](T type, uint64_t size) {
    s.type = type;
    s.bytes = std::string(in.Take(size));
  };
  const auto extension = [&](uint64_t size) {
    s.ext_type = static_cast<int8_t>(in.Number(1));
    payload(T::kExtended, size);
  };
  const auto container = [&](T type, uint64_t count) {
    s.type = type;
    s.count = count;
  };
  // The order of these tests matters: once E0 and above are taken as negative numbers (E0 is -32,
  // FF is -1), each later test needs only an upper bound, and C0 to DF remain for the switch.
  if (b <= 0x7F) {
    integer(b);
  } else if (b >= 0xE0) {
    integer(static_cast<int8_t>(b));
  } else if (b <= 0x8F) {
    container(T::kMap, b & 0x0F);
  } else if (b <= 0x9F) {
    container(T::kArray, b & 0x0F);
  } else if (b <= 0xBF) {
    payload(T::kString, b & 0x1F);
  } else {
    switch (b) {
      case 0xC0:
        s.type = T::kNull;
        break;
      case 0xC1:
        Disagree("the reserved byte");
      case 0xC2:
      case 0xC3:
        s.type = T::kBoolean;
        s.boolean = b == 0xC3;
        break;
      case 0xC4:
      case 0xC5:
      case 0xC6:
        // The first byte picks the width of the length field: C4, C5 and C6 shift to 1, 2 and 4
        // bytes.
        payload(T::kBinary, in.Number(size_t{1} << (b - 0xC4)));
        break;
      case 0xC7:
      case 0xC8:
      case 0xC9:
        // The length is read as the argument, before the lambda reads the type byte, which matches
        // their order in the bytes.
        extension(in.Number(size_t{1} << (b - 0xC7)));
        break;
      case 0xCA:
        s.type = T::kFloat32;
        s.floating = std::bit_cast<float>(static_cast<uint32_t>(in.Number(4)));
        break;
      case 0xCB:
        s.type = T::kFloat64;
        s.floating = std::bit_cast<double>(in.Number(8));
        break;
      case 0xCC:
      case 0xCD:
      case 0xCE:
      case 0xCF:
        // Unsigned forms are zero-extended, so CC FF is 255, while D0 FF below is cast to int8_t
        // first and gives -1.
        integer(static_cast<int64_t>(in.Number(size_t{1} << (b - 0xCC))));
        break;
      case 0xD0:
        integer(static_cast<int8_t>(in.Number(1)));
        break;
      case 0xD1:
        integer(static_cast<int16_t>(in.Number(2)));
        break;
      case 0xD2:
        integer(static_cast<int32_t>(in.Number(4)));
        break;
      case 0xD3:
        integer(static_cast<int64_t>(in.Number(8)));
        break;
      case 0xD4:
      case 0xD5:
      case 0xD6:
      case 0xD7:
      case 0xD8:
        // These forms have no length field; the first byte alone means 1, 2, 4, 8 or 16 bytes of
        // payload after the type.
        extension(uint64_t{1} << (b - 0xD4));
        break;
      case 0xD9:
      case 0xDA:
      case 0xDB:
        payload(T::kString, in.Number(size_t{1} << (b - 0xD9)));
        break;
      case 0xDC:
      case 0xDD:
        container(T::kArray, in.Number(size_t{2} << (b - 0xDC)));
        break;
      default:  // 0xDE, 0xDF
        container(T::kMap, in.Number(size_t{2} << (b - 0xDE)));
    }
  }
  in.End();
  return s;
}

std::u16string ValueText(const MsgPackNode& node) {
  std::u16string text;
  AppendValue(text, node);
  return text;
}

std::u16string KeyText(const MsgPackNode& node) {
  if (node.key_type() == T::kUnknown) {
    if (!node.encoded_key().empty()) Disagree("key bytes without a key");
    return {};
  }
  const MsgPackScalar key = DecodeElement(node.encoded_key());
  if (key.type != node.key_type()) Disagree("the key's bytes are of another type");
  std::u16string text;
  AppendScalar(text, key, true);
  return text;
}

}  // namespace varnelo::test
