#include "common/msgpack_reader.h"

#include <charconv>
#include <new>
#include <string>

#include "common/utf8.h"

namespace varnelo {

namespace {

using T = MsgPackType;

// Raised inside the parser only; Load turns it into its result.
struct LoadRefused {
  MsgPackError error;
  size_t offset = 0;
  uint8_t byte = 0;
};

uint64_t BigEndian(const char* p, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// The parts of an element that was checked when it was loaded, read again
// from its header: the header's size and the payload's.
struct Layout {
  size_t header = 1;
  size_t payload = 0;
};

Layout LayoutOf(const char* element) {
  const auto b = static_cast<uint8_t>(element[0]);
  // A payload whose length follows the header byte in `width` bytes, and
  // `extra` header bytes after it.
  const auto sized = [element](size_t width, size_t extra) {
    return Layout{1 + width + extra, static_cast<size_t>(BigEndian(element + 1, width))};
  };
  if (b <= 0x9F || b >= 0xE0) return {};         // fixint, fixmap, fixarray, negative fixint
  if (b <= 0xBF) return {1, size_t{b & 0x1Fu}};  // fixstr
  if (b >= 0xC4 && b <= 0xC6) return sized(size_t{1} << (b - 0xC4), 0);  // bin 8, 16, 32
  if (b >= 0xC7 && b <= 0xC9) return sized(size_t{1} << (b - 0xC7), 1);  // ext: then its type
  if (b == 0xCA) return {1, 4};
  if (b == 0xCB) return {1, 8};
  if (b >= 0xCC && b <= 0xCF) return {1, size_t{1} << (b - 0xCC)};  // uint 8 to 64
  if (b >= 0xD0 && b <= 0xD3) return {1, size_t{1} << (b - 0xD0)};  // int 8 to 64
  if (b >= 0xD4 && b <= 0xD8) return {2, size_t{1} << (b - 0xD4)};  // fixext: its type, the data
  if (b >= 0xD9 && b <= 0xDB) return sized(size_t{1} << (b - 0xD9), 0);  // str 8, 16, 32
  if (b == 0xDC || b == 0xDE) return {3, 0};  // array 16, map 16: the header only
  if (b == 0xDD || b == 0xDF) return {5, 0};  // array 32, map 32
  return {};                                  // nil, false, true
}

std::string_view EncodedElement(const char* element) {
  if (element == nullptr) return {};
  const Layout layout = LayoutOf(element);
  return {element, layout.header + layout.payload};
}

std::string_view StringPayload(const char* element) {
  const Layout layout = LayoutOf(element);
  return {element + layout.header, layout.payload};
}

// An integer element's value as a signed 64-bit integer; a uint 64 above the
// signed range wraps to a negative number.
int64_t SignedValue(const char* element) {
  const auto b = static_cast<uint8_t>(element[0]);
  if (b <= 0x7F) return b;
  if (b >= 0xE0) return static_cast<int8_t>(b);
  const uint64_t bits = BigEndian(element + 1, LayoutOf(element).payload);
  switch (b) {
    case 0xD0:
      return static_cast<int8_t>(bits);
    case 0xD1:
      return static_cast<int16_t>(bits);
    case 0xD2:
      return static_cast<int32_t>(bits);
    case 0xD3:
      return static_cast<int64_t>(bits);
    default:
      return static_cast<int64_t>(bits);  // uint 8 to uint 64
  }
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

  void Skip(uint64_t size, const char* element) {
    Need(size, element);
    pos_ += size;
  }

  void String(MsgPackNode& node, uint64_t size, const char* element) {
    Need(size, element);
    node.type_ = T::kString;
    const std::string_view text(pos_, static_cast<size_t>(size));
    pos_ += size;
    uint8_t bad = 0;
    if (!DecodeUtf8Strict(text, nullptr, &bad)) {
      throw LoadRefused{MsgPackError::kInvalidUtf8, Offset(element), bad};
    }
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

  // A scalar key is kept as the place of its bytes, which are read again
  // when its text is asked for; a key that is an array, a map or an
  // extension is checked like any element and then dropped.
  void Key(MsgPackNode& child) {
    MsgPackNode key;
    Element(key);
    switch (key.type_) {
      case T::kArray:
      case T::kMap:
      case T::kExtended:
        return;
      default:
        child.key_type_ = key.type_;
        child.key_ = key.element_;
    }
  }

  void Element(MsgPackNode& node) {
    const char* const start = pos_;
    --pending_;
    Need(1, start);
    node.element_ = start;
    const auto b = static_cast<uint8_t>(*pos_++);
    if (b <= 0x7F || b >= 0xE0) {
      node.type_ = T::kInteger;
      return;
    }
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
        return;
      case 0xC4:
      case 0xC5:
      case 0xC6:
        node.type_ = T::kBinary;
        return Skip(ReadNumber(size_t{1} << (b - 0xC4), start), start);
      case 0xC7:
      case 0xC8:
      case 0xC9:
        node.type_ = T::kExtended;
        // The type byte, then the data.
        return Skip(1 + ReadNumber(size_t{1} << (b - 0xC7), start), start);
      case 0xCA:
        node.type_ = T::kFloat32;
        return Skip(4, start);
      case 0xCB:
        node.type_ = T::kFloat64;
        return Skip(8, start);
      case 0xCC:
      case 0xCD:
      case 0xCE:
      case 0xCF:
        node.type_ = T::kInteger;
        return Skip(size_t{1} << (b - 0xCC), start);
      case 0xD0:
      case 0xD1:
      case 0xD2:
      case 0xD3:
        node.type_ = T::kInteger;
        return Skip(size_t{1} << (b - 0xD0), start);
      case 0xD4:
      case 0xD5:
      case 0xD6:
      case 0xD7:
      case 0xD8:
        node.type_ = T::kExtended;
        return Skip(1 + (uint64_t{1} << (b - 0xD4)), start);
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
static_assert(sizeof(void*) != 8 || sizeof(MsgPackNode) == 40);

MsgPackNode::MsgPackNode() = default;
MsgPackNode::~MsgPackNode() = default;

MsgPackLoadResult MsgPackNode::Load(std::string_view bytes) noexcept {
  const auto clear = [this] {
    children_.reset();
    document_.reset();
    element_ = nullptr;
    size_ = 0;
    type_ = T::kUnknown;
  };
  clear();
  if (bytes.empty()) return {};
  try {
    document_ = std::make_unique<std::string>(bytes);
    MsgPackParser(document_->data(), document_->data() + document_->size()).Root(*this);
    return {};
  } catch (const LoadRefused& refused) {
    clear();
    return {refused.error, refused.offset, refused.byte};
  } catch (const std::bad_alloc&) {
    clear();
    return {MsgPackError::kOutOfMemory};
  }
}

std::span<const MsgPackNode> MsgPackNode::children() const {
  if (type_ != T::kArray && type_ != T::kMap) return {};
  return {children_.get(), size_};
}

std::string MsgPackNode::key_text() const {
  switch (key_type_) {
    case T::kString:
      return std::string(StringPayload(key_));
    case T::kInteger: {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof(digits), SignedValue(key_)).ptr;
      return std::string(digits, end);
    }
    case T::kBoolean:
      return static_cast<uint8_t>(*key_) == 0xC3 ? "true" : "false";
    default:
      return {};
  }
}

bool MsgPackNode::KeyEquals(std::string_view name) const {
  // String keys, the keys of a list, compare without a copy.
  if (key_type_ == T::kString) return StringPayload(key_) == name;
  return key_text() == name;
}

const MsgPackNode* MsgPackNode::Find(std::string_view name) const {
  if (name.empty() || type_ != T::kMap) return nullptr;
  for (const MsgPackNode& child : children()) {
    if (child.KeyEquals(name)) return &child;
  }
  return nullptr;
}

std::string_view MsgPackNode::text() const {
  return type_ == T::kString ? StringPayload(element_) : std::string_view();
}

std::optional<uint64_t> MsgPackNode::non_negative_integer() const {
  if (type_ != T::kInteger) return std::nullopt;
  const auto b = static_cast<uint8_t>(*element_);
  // uint 64 is read as it is: its values above the signed range are not
  // negative.
  if (b == 0xCF) return BigEndian(element_ + 1, 8);
  const int64_t value = SignedValue(element_);
  if (value < 0) return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::string_view MsgPackNode::encoded() const { return EncodedElement(element_); }

std::string_view MsgPackNode::encoded_key() const {
  return key_type_ == T::kUnknown ? std::string_view() : EncodedElement(key_);
}

}  // namespace varnelo
