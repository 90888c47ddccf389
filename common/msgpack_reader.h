// MessagePack reader: loads one document into a read-only tree of
// MsgPackNode nodes. It is how the file list is read
// (format/file_list_reader.h): a map whose "files" entry maps relative paths
// to MD5 texts, with "published", a non-negative integer, in a signed list.
//
// Every MessagePack format is loaded and typed: integers of every width ->
// kInteger, nil -> kNull, false/true -> kBoolean, float 32 -> kFloat32,
// float 64 -> kFloat64, strings -> kString (UTF-8), bin -> kBinary, arrays ->
// kArray, maps -> kMap (one child per pair, in stored order, duplicates
// kept), ext and fixext -> kExtended (timestamps included). A node decodes what a list is read for: the text of
// a string, the value of a non-negative integer, keys as text. Every other
// value is there as its bytes (encoded()), for a reader that wants more.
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
// at most one node (40 bytes on 64-bit systems) per byte of it; values are
// decoded when they are read, not when they are loaded.
//
// Keys. A map child's key is kept if it is a scalar; a key that is an array,
// a map or an extension is checked like any element and dropped (key_type
// kUnknown). The text of a key (key_text, Find):
//   kString     the text exactly as stored (UTF-8)
//   kInteger    decimal, "-" when negative; a uint 64 above the signed range
//               wraps to a negative number ("cf ff..ff" is "-1")
//   kBoolean    "true" / "false"
//   any other   none (empty): nil, floating-point and binary keys
//
// The reader is platform-free.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/common_failures.h"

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

  // Replaces the node's content with the first MessagePack object in
  // `bytes`, of which the node keeps its own copy; bytes after it are
  // ignored, and no bytes leave the node empty. On failure the node is left
  // empty.
  MsgPackLoadResult Load(std::string_view bytes) noexcept;

  MsgPackType type() const { return type_; }

  // The children of an array or a map, in stored order; none for every
  // other type. They belong to this node and live as long as it does.
  std::span<const MsgPackNode> children() const;
  size_t size() const { return children().size(); }

  // On a map: the first child, in stored order, whose key text (above)
  // equals `name` byte for byte. nullptr when nothing matches, for an empty
  // name and on nodes of any other type.
  const MsgPackNode* Find(std::string_view name) const;

  // The type of the key of a map child; kUnknown for every other node.
  MsgPackType key_type() const { return key_type_; }
  // The key's text (above); empty where the key has none.
  std::string key_text() const;

  // kString: the text exactly as stored, well-formed UTF-8 (checked when
  // loaded). Empty for every other type.
  std::string_view text() const;

  // kInteger: the value, where it is not negative, in any of the formats (a
  // uint 64 above the signed range included). nullopt for a negative
  // integer and for every other type.
  std::optional<uint64_t> non_negative_integer() const;

  // The element's own bytes, as stored: the whole of a scalar (header and
  // payload), the header of an array or a map (its children have their own).
  // Empty on an empty node.
  std::string_view encoded() const;
  // The same for the key of a map child, where the key is kept (key_type not
  // kUnknown); empty otherwise.
  std::string_view encoded_key() const;

 private:
  friend class MsgPackParser;

  bool KeyEquals(std::string_view name) const;

  // The document, on a node that was loaded; the elements below point into
  // the document of this node or of an ancestor.
  std::unique_ptr<std::string> document_;
  std::unique_ptr<MsgPackNode[]> children_;
  // The first byte of the element, and of its key; everything else about
  // them is read from their header.
  const char* element_ = nullptr;
  const char* key_ = nullptr;
  uint32_t size_ = 0;  // number of children
  MsgPackType type_ = MsgPackType::kUnknown;
  MsgPackType key_type_ = MsgPackType::kUnknown;
};

}  // namespace varnelo
