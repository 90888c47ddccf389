// MessagePack reader: loads one document into a tree of MsgPackNode nodes and
// reads keys and values as text. It is how the update run reads its file list,
// a map whose "files" entry maps relative paths to MD5 texts.
//
// Every format of the published MessagePack specification is read:
//   integers of every width -> kInteger (signed 64-bit; a uint 64 above the
//   signed range wraps to a negative number), nil -> kNull, false/true ->
//   kBoolean, float 32 -> kFloat32, float 64 -> kFloat64, strings ->
//   kString (UTF-8), bin -> kBinary, arrays -> kArray, maps -> kMap (one
//   child per pair, in stored order, duplicates kept), ext and fixext ->
//   kExtended (timestamps included).
//
// A document that cannot be loaded gives a MsgPackLoadResult saying why:
//   kReservedType      the byte 0xC1 where an element begins
//   kInvalidUtf8       a string that is not well-formed UTF-8; `byte` is the
//                      first byte of the sequence that cannot be decoded (a
//                      stray continuation byte, a lead byte with missing or
//                      wrong continuation bytes, an overlong form, a
//                      surrogate, a code point above U+10FFFF, the bytes
//                      0xC0, 0xC1, 0xF5-0xFF)
//   kTruncated         the bytes end before the announced elements are
//                      complete; `offset` is that of the element being read
//                      when the shortage shows: its header, or its announced
//                      length or count together with one byte for each
//                      element still announced by the arrays and maps around
//                      it, does not fit in the bytes that remain
//   kTooManyElements   the arrays and maps hold more than kMsgPackMaxElements
//                      elements and pairs in all; `offset` is that of the
//                      container that passes the limit
//   kTooDeep           more than kMsgPackMaxDepth arrays and maps open at
//                      once; `offset` is that of the container that goes too
//                      deep
//   kOutOfMemory       the document does not fit in memory
//
// Bounds: announced lengths and counts are checked against the bytes that
// remain before anything is allocated, so a node is made only for an element
// that is really present. Loading keeps one copy of the document and makes
// at most one node (48 bytes on 64-bit systems) per byte of it; string values
// are decoded when they are read, not when they are loaded.
//
// Text conversion (KeyAsString, AsString):
//   kUnknown, kNull       empty
//   kInteger                decimal, "-" when negative
//   kBoolean                "true" / "false"
//   kFloat32, kFloat64    general decimal form with up to 7 (kFloat32
//                             values) or 15 (kFloat64 values and every
//                             floating-point key) significant digits: the
//                             choice of printf's %G between fixed and
//                             scientific form (scientific when the decimal
//                             exponent is below -4 or not below the digit
//                             count), "." as the decimal point, no trailing
//                             zeros, and the exponent as "E" with "-" only
//                             when negative and no leading zeros ("1E20",
//                             "1.5E-7"); "NAN", "INF", "-INF"; negative zero
//                             is "0"
//   kString                 the text exactly as stored
//   kBinary                 two upper-case hexadecimal digits per byte
//   kExtended               "{TypeId:<signed type code>,Data:<hex>}"
//   kArray                  "[" element values separated by "," "]"
//   kMap                    "{" key ":" value pairs separated by "," "}"
// A map child whose key is an array, a map or an extension has no key
// (KeyType kUnknown, empty key text).
//
// The reader is platform-free.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace varnelo {

enum class MsgPackType : uint8_t {
  kUnknown,
  kInteger,
  kNull,
  kBoolean,
  kFloat32,
  kFloat64,
  kString,
  kBinary,
  kArray,
  kMap,
  kExtended,
};

// The most arrays and maps that may be open at once; a file list needs two.
inline constexpr int kMsgPackMaxDepth = 512;
// The most array elements and map pairs that one document may hold, so that
// its nodes stay within tens of MiB however it is made.
inline constexpr uint64_t kMsgPackMaxElements = 1000000;

enum class MsgPackError : uint8_t {
  kNone,
  kReservedType,
  kInvalidUtf8,
  kTruncated,
  kTooManyElements,
  kTooDeep,
  kOutOfMemory,
};

struct [[nodiscard]] MsgPackLoadResult {
  MsgPackError error = MsgPackError::kNone;
  uint64_t offset = 0;  // kTruncated, kTooManyElements, kTooDeep, kReservedType
  uint8_t byte = 0;     // kInvalidUtf8
  bool ok() const { return error == MsgPackError::kNone; }
};

class MsgPackNode {
 public:
  // An empty node: kUnknown, no key, no children.
  MsgPackNode();
  // Frees the children and, on a loaded node, the document.
  ~MsgPackNode();
  MsgPackNode(const MsgPackNode&) = delete;
  MsgPackNode& operator=(const MsgPackNode&) = delete;

  // Replaces the node's value and children with the first MessagePack object
  // in `bytes`; bytes after it are ignored, and no bytes leave the node at
  // kUnknown. The node's own key is kept. On failure the node is left
  // without value and children (kUnknown).
  MsgPackLoadResult LoadFromBytes(std::string_view bytes) noexcept;
  // Back to an empty node; the key stays.
  void Clear();

  // On a map: the first child, in stored order, whose key text equals `name`
  // code unit for code unit. nullptr when nothing matches, for an empty name
  // and on nodes of any other type.
  MsgPackNode* ItemByName(std::u16string_view name);
  const MsgPackNode* ItemByName(std::u16string_view name) const;

  // Number of children of an array or a map; 0 for every other type.
  int Count() const;
  // The index-th child in stored order; nullptr when out of range. Children
  // belong to this node and live as long as it does.
  MsgPackNode* Items(int index);
  const MsgPackNode* Items(int index) const;

  MsgPackType DataType() const { return type_; }
  // The type of the key of a map child; kUnknown for every other node.
  MsgPackType KeyType() const { return key_type_; }
  std::u16string KeyAsString() const;
  std::u16string AsString() const;

  // Typed values, each meaningful for its own types only (0, false or empty
  // otherwise).
  int64_t AsInt64() const;      // kInteger
  double AsFloat() const;       // kFloat32, kFloat64
  bool AsBoolean() const;       // kBoolean
  std::string AsBytes() const;  // kBinary, kExtended; the UTF-8 of kString
  int8_t ExtType() const;       // kExtended

 private:
  friend class MsgPackParser;

  void AppendText(std::u16string& out, bool as_key) const;
  bool KeyEquals(std::u16string_view name) const;

  // The document, on a node that was loaded; the slices below point into
  // the document of this node or of an ancestor.
  std::unique_ptr<std::string> document_;
  std::unique_ptr<MsgPackNode[]> children_;
  // The key element's bytes, for scalar keys of map children.
  const char* key_ = nullptr;
  union {
    int64_t integer;
    double float64;
    float single;
    bool boolean;
    const char* data;  // string, binary and extension payloads
  } value_{};
  uint32_t key_size_ = 0;
  uint32_t size_ = 0;  // number of children, or payload length
  MsgPackType type_ = MsgPackType::kUnknown;
  MsgPackType key_type_ = MsgPackType::kUnknown;
  int8_t ext_type_ = 0;
};

}  // namespace varnelo
