// Writing the repository's binary documents (the pack index, the list's
// timestamp, the binary patch's header), as the publisher makes them and
// ByteReader (common/byte_reader.h) reads them: little-endian integers and
// runs of bytes appended to a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace varnelo {

class ByteWriter {
 public:
  void Reserve(size_t size) { bytes_.reserve(size); }

  void U32(uint32_t value) { Integer(value); }
  void U64(uint64_t value) { Integer(value); }
  void Bytes(std::span<const uint8_t> bytes) {
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Text(std::string_view text) { bytes_.append(text); }

  const std::string& bytes() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }

 private:
  template <typename Int>
  void Integer(Int value) {
    for (size_t i = 0; i < sizeof(Int); ++i) bytes_.push_back(static_cast<char>(value >> (8 * i)));
  }

  std::string bytes_;
};

}  // namespace varnelo
