// Every way the basic tools of common/ refuse their input, in one place. The
// names (for logs and test output, never for users) are lower-case words
// joined by hyphens, declared beside each enum and defined in
// common_failures.cpp.
#pragma once

#include <cstdint>

namespace varnelo {

// Why the MessagePack reader cannot load a document (common/msgpack_reader.h
// says where each one is found); the file list reader reports these as they
// are.
enum class MsgPackError : uint8_t {
  kNone,
  kReservedType,     // offset: the byte 0xC1 where an element begins
  kInvalidUtf8,      // offset: the string; byte: its first byte that cannot be decoded
  kTruncated,        // offset: the element being read when the bytes ran out
  kTooManyElements,  // offset: the container that passes the element bound
  kTooDeep,          // offset: the container that nests too deep
  kOutOfMemory,      // the document does not fit in memory
};
const char* to_string(MsgPackError error);

}  // namespace varnelo
