#include "common/msgpack_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "common/utf8.h"

namespace varnelo {

namespace {

using T = MsgPackType;

// Significant digits of the value texts of the two floating-point types; keys
// of either type use the wider one.
constexpr int kSingleDigits = 7;
constexpr int kFloatDigits = 15;

// Raised inside the parser only; LoadFromBytes turns it into its result.
struct LoadRefused {
  MsgPackError error;
  size_t offset = 0;
  uint8_t byte = 0;
};

void AppendHex(std::u16string& out, const char* data, size_t size) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  const size_t at = out.size();
  out.resize(at + 2 * size);
  for (size_t i = 0; i < size; ++i) {
    const auto b = static_cast<uint8_t>(data[i]);
    out[at + 2 * i] = kDigits[b >> 4];
    out[at + 2 * i + 1] = kDigits[b & 0x0F];
  }
}

void AppendInteger(std::u16string& out, int64_t value) {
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
  if (value == 0) {
    out.push_back(u'0');
    return;
  }
  char text[64];
  const char* const end =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::general, digits).ptr;
  const char* const begin = text;
  const char* e = std::find(begin, end, 'e');
  out.append(begin, e);
  if (e == end) return;
  out.push_back(u'E');
  const char* p = e + 1;
  if (*p == '-') out.push_back(u'-');
  if (*p == '-' || *p == '+') ++p;
  while (p + 1 < end && *p == '0') ++p;
  out.append(p, end);
}

uint64_t BigEndian(const char* p, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

}  // namespace

// Parses one element at a time into nodes, checking every announced length
// and count against the bytes that remain. `pending_` counts the elements
// that open arrays and maps have announced and that have not been started;
// each takes at least one byte, so they must fit in the bytes that remain
// together with whatever the current element announces. Nothing is
// allocated for an element before that check.
class MsgPackParser {
 public:
  MsgPackParser(const char* begin, const char* end) : begin_(begin), pos_(begin), end_(end) {}

  // One element into `node`, which is empty.
  void Root(MsgPackNode& node) {
    pending_ = 1;
    Element(node);
  }

 private:
  size_t Offset(const char* element) const { return static_cast<size_t>(element - begin_); }

  // Refuses with kTruncated unless `count` more bytes are available to
  // the current element, on top of one byte per pending element.
  void Need(uint64_t count, const char* element) const {
    const auto left = static_cast<uint64_t>(end_ - pos_);
    if (count > left - pending_) throw LoadRefused{MsgPackError::kTruncated, Offset(element)};
  }

  uint64_t ReadNumber(size_t size, const char* element) {
    Need(size, element);
    const uint64_t v = BigEndian(pos_, size);
    pos_ += size;
    return v;
  }

  void Payload(MsgPackNode& node, T type, uint64_t size, const char* element) {
    Need(size, element);
    node.type_ = type;
    node.value_.data = pos_;
    node.size_ = static_cast<uint32_t>(size);
    pos_ += size;
  }

  void String(MsgPackNode& node, uint64_t size, const char* element) {
    Payload(node, T::kString, size, element);
    uint8_t bad = 0;
    if (!DecodeUtf8Strict(std::string_view(node.value_.data, node.size_), nullptr, &bad)) {
      throw LoadRefused{MsgPackError::kInvalidUtf8, Offset(element), bad};
    }
  }

  void Extension(MsgPackNode& node, uint64_t size, const char* element) {
    Need(1 + size, element);
    node.ext_type_ = static_cast<int8_t>(static_cast<uint8_t>(*pos_++));
    Payload(node, T::kExtended, size, element);
  }

  void Integer(MsgPackNode& node, int64_t value) {
    node.type_ = T::kInteger;
    node.value_.integer = value;
  }

  void Container(MsgPackNode& node, T type, uint64_t count, const char* element) {
    if (depth_ == kMsgPackMaxDepth) throw LoadRefused{MsgPackError::kTooDeep, Offset(element)};
    const uint64_t elements = type == T::kMap ? 2 * count : count;
    Need(elements, element);
    node.type_ = type;
    if (count == 0) return;
    if (count > kMsgPackMaxElements - children_made_) {
      throw LoadRefused{MsgPackError::kTooManyElements, Offset(element)};
    }
    children_made_ += count;
    node.children_ = std::make_unique<MsgPackNode[]>(static_cast<size_t>(count));
    node.size_ = static_cast<uint32_t>(count);
    pending_ += elements;
    ++depth_;
    for (uint32_t i = 0; i < node.size_; ++i) {
      MsgPackNode& child = node.children_[i];
      if (type == T::kMap) Key(child);
      Element(child);
    }
    --depth_;
  }

  // A scalar key is kept as the place of its bytes, from which its text is
  // made when asked; a key that is an array, a map or an extension is checked
  // like any element and then dropped.
  void Key(MsgPackNode& child) {
    const char* start = pos_;
    MsgPackNode key;
    Element(key);
    switch (key.type_) {
      case T::kArray:
      case T::kMap:
      case T::kExtended:
        return;
      default:
        child.key_type_ = key.type_;
        child.key_ = start;
        child.key_size_ = static_cast<uint32_t>(pos_ - start);
    }
  }

  void Element(MsgPackNode& node) {
    const char* const start = pos_;
    --pending_;
    Need(1, start);
    const auto b = static_cast<uint8_t>(*pos_++);
    if (b <= 0x7F) return Integer(node, b);
    if (b >= 0xE0) return Integer(node, static_cast<int8_t>(b));
    if (b <= 0x8F) return Container(node, T::kMap, b & 0x0F, start);
    if (b <= 0x9F) return Container(node, T::kArray, b & 0x0F, start);
    if (b <= 0xBF) return String(node, b & 0x1F, start);
    switch (b) {
      case 0xC0:
        node.type_ = T::kNull;
        return;
      case 0xC1:
        throw LoadRefused{MsgPackError::kReservedType, Offset(start)};
      case 0xC2:
      case 0xC3:
        node.type_ = T::kBoolean;
        node.value_.boolean = b == 0xC3;
        return;
      case 0xC4:
      case 0xC5:
      case 0xC6:
        return Payload(node, T::kBinary, ReadNumber(size_t{1} << (b - 0xC4), start), start);
      case 0xC7:
      case 0xC8:
      case 0xC9:
        return Extension(node, ReadNumber(size_t{1} << (b - 0xC7), start), start);
      case 0xCA:
        node.type_ = T::kFloat32;
        node.value_.single = std::bit_cast<float>(static_cast<uint32_t>(ReadNumber(4, start)));
        return;
      case 0xCB:
        node.type_ = T::kFloat64;
        node.value_.float64 = std::bit_cast<double>(ReadNumber(8, start));
        return;
      case 0xCC:
      case 0xCD:
      case 0xCE:
      case 0xCF:
        // A uint 64 above the signed range wraps to a negative number.
        return Integer(node, static_cast<int64_t>(ReadNumber(size_t{1} << (b - 0xCC), start)));
      case 0xD0:
        return Integer(node, static_cast<int8_t>(ReadNumber(1, start)));
      case 0xD1:
        return Integer(node, static_cast<int16_t>(ReadNumber(2, start)));
      case 0xD2:
        return Integer(node, static_cast<int32_t>(ReadNumber(4, start)));
      case 0xD3:
        return Integer(node, static_cast<int64_t>(ReadNumber(8, start)));
      case 0xD4:
      case 0xD5:
      case 0xD6:
      case 0xD7:
      case 0xD8:
        return Extension(node, uint64_t{1} << (b - 0xD4), start);
      case 0xD9:
      case 0xDA:
      case 0xDB:
        return String(node, ReadNumber(size_t{1} << (b - 0xD9), start), start);
      case 0xDC:
      case 0xDD:
        return Container(node, T::kArray, ReadNumber(size_t{2} << (b - 0xDC), start), start);
      default:  // 0xDE, 0xDF
        return Container(node, T::kMap, ReadNumber(size_t{2} << (b - 0xDE), start), start);
    }
  }

  const char* const begin_;
  const char* pos_;
  const char* const end_;
  uint64_t pending_ = 0;
  int depth_ = 0;
  uint64_t children_made_ = 0;
};

// The size that the header's memory bound names.
static_assert(sizeof(void*) != 8 || sizeof(MsgPackNode) == 48);

MsgPackNode::MsgPackNode() = default;
MsgPackNode::~MsgPackNode() = default;

void MsgPackNode::Clear() {
  children_.reset();
  document_.reset();
  value_.integer = 0;
  size_ = 0;
  type_ = T::kUnknown;
  ext_type_ = 0;
}

MsgPackLoadResult MsgPackNode::LoadFromBytes(std::string_view bytes) noexcept {
  Clear();
  if (bytes.empty()) return {};
  try {
    document_ = std::make_unique<std::string>(bytes);
    MsgPackParser(document_->data(), document_->data() + document_->size()).Root(*this);
    return {};
  } catch (const LoadRefused& refused) {
    Clear();
    return {refused.error, refused.offset, refused.byte};
  } catch (const std::bad_alloc&) {
    Clear();
    return {MsgPackError::kOutOfMemory};
  }
}

int MsgPackNode::Count() const {
  if (type_ != T::kArray && type_ != T::kMap) return 0;
  return size_ > static_cast<uint32_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(size_);
}

const MsgPackNode* MsgPackNode::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &children_[static_cast<size_t>(index)];
}

MsgPackNode* MsgPackNode::Items(int index) {
  return const_cast<MsgPackNode*>(static_cast<const MsgPackNode*>(this)->Items(index));
}

bool MsgPackNode::KeyEquals(std::u16string_view name) const {
  return key_type_ != T::kUnknown && KeyAsString() == name;
}

const MsgPackNode* MsgPackNode::ItemByName(std::u16string_view name) const {
  if (name.empty() || type_ != T::kMap) return nullptr;
  for (uint32_t i = 0; i < size_; ++i) {
    if (children_[i].KeyEquals(name)) return &children_[i];
  }
  return nullptr;
}

MsgPackNode* MsgPackNode::ItemByName(std::u16string_view name) {
  return const_cast<MsgPackNode*>(static_cast<const MsgPackNode*>(this)->ItemByName(name));
}

void MsgPackNode::AppendText(std::u16string& out, bool as_key) const {
  switch (type_) {
    case T::kUnknown:
    case T::kNull:
      return;
    case T::kInteger:
      return AppendInteger(out, value_.integer);
    case T::kBoolean:
      out.append(value_.boolean ? u"true" : u"false");
      return;
    case T::kFloat32:
      return AppendFloat(out, value_.single, as_key ? kFloatDigits : kSingleDigits);
    case T::kFloat64:
      return AppendFloat(out, value_.float64, kFloatDigits);
    case T::kString: {
      uint8_t bad = 0;
      (void)DecodeUtf8Strict(std::string_view(value_.data, size_), &out, &bad);  // checked when loaded
      return;
    }
    case T::kBinary:
      return AppendHex(out, value_.data, size_);
    case T::kExtended:
      out.append(u"{TypeId:");
      AppendInteger(out, ext_type_);
      out.append(u",Data:");
      AppendHex(out, value_.data, size_);
      out.push_back(u'}');
      return;
    case T::kArray:
      out.push_back(u'[');
      for (uint32_t i = 0; i < size_; ++i) {
        if (i > 0) out.push_back(u',');
        children_[i].AppendText(out, false);
      }
      out.push_back(u']');
      return;
    case T::kMap:
      out.push_back(u'{');
      for (uint32_t i = 0; i < size_; ++i) {
        if (i > 0) out.push_back(u',');
        out.append(children_[i].KeyAsString());
        out.push_back(u':');
        children_[i].AppendText(out, false);
      }
      out.push_back(u'}');
      return;
  }
}

std::u16string MsgPackNode::AsString() const {
  std::u16string text;
  AppendText(text, false);
  return text;
}

std::u16string MsgPackNode::KeyAsString() const {
  if (key_type_ == T::kUnknown) return {};
  // The key's bytes were read once when loaded; reading them again cannot
  // fail.
  MsgPackNode key;
  MsgPackParser(key_, key_ + key_size_).Root(key);
  std::u16string text;
  key.AppendText(text, true);
  return text;
}

int64_t MsgPackNode::AsInt64() const { return type_ == T::kInteger ? value_.integer : 0; }

double MsgPackNode::AsFloat() const {
  if (type_ == T::kFloat32) return value_.single;
  if (type_ == T::kFloat64) return value_.float64;
  return 0;
}

bool MsgPackNode::AsBoolean() const { return type_ == T::kBoolean && value_.boolean; }

std::string MsgPackNode::AsBytes() const {
  if (type_ != T::kBinary && type_ != T::kExtended && type_ != T::kString) return {};
  return std::string(value_.data, size_);
}

int8_t MsgPackNode::ExtType() const { return type_ == T::kExtended ? ext_type_ : 0; }

}  // namespace varnelo
