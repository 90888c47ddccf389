// The tests' own decoding of what the MessagePack reader loads but does not
// decode for the product: every scalar read from the bytes the node shows
// (MsgPackNode::encoded(), encoded_key()), and the value text of any node by
// the conversion rules that msgpack_cases.py computes from the values:
//   nil, and keys that are none       empty
//   integers                          decimal ("-" when negative; a uint 64
//                                     above the signed range wraps)
//   booleans                          "true" / "false"
//   float 32 / float 64               printf's %G with 7 (float 32 values) or
//                                     15 (float 64 values, every
//                                     floating-point key) significant digits,
//                                     the exponent as E[-]digits; "NAN",
//                                     "INF", "-INF"; negative zero is "0"
//   strings                           the text
//   bin                               two upper-case hex digits per byte
//   ext                               "{TypeId:<type>,Data:<hex>}"
//   arrays, maps                      "[a,b]", "{k:v,...}"
// The bytes a node shows must be exactly one element of its type (a
// container's header announcing its number of children); where they are
// not, the walker throws std::logic_error, so a test or the fuzzer fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/msgpack_reader.h"

namespace varnelo::test {

struct MsgPackScalar {
  MsgPackType type = MsgPackType::kUnknown;
  int64_t integer = 0;   // kInteger
  double floating = 0;   // kFloat32, kFloat64
  bool boolean = false;  // kBoolean
  std::string bytes;     // kString (UTF-8), kBinary, kExtended: the payload
  int8_t ext_type = 0;   // kExtended
  uint64_t count = 0;    // kArray, kMap: children announced by the header
};

// One element's bytes as MsgPackNode::encoded() shows them: a whole scalar,
// or a container's header. Throws std::logic_error unless `encoded` is
// exactly that.
MsgPackScalar DecodeElement(std::string_view encoded);

// The value text of `node` and of its key, by the rules above.
std::u16string ValueText(const MsgPackNode& node);
std::u16string KeyText(const MsgPackNode& node);

}  // namespace varnelo::test
