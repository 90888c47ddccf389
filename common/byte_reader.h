// Reading the repository's binary documents (the pack index, the list's
// timestamp, the binary patch's header): little-endian integers and runs of
// bytes, taken front to back from a span that is never read past its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace varnelo {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  explicit ByteReader(std::string_view bytes)
      : bytes_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

  size_t offset() const { return at_; }
  size_t remaining() const { return bytes_.size() - at_; }
  // False once a read asked for more bytes than remained. That read, and
  // every one after it, takes nothing and gives zeros (an empty view), so a
  // caller may read a whole record and check once.
  bool ok() const { return ok_; }

  uint32_t U32() { return Integer<uint32_t>(); }
  uint64_t U64() { return Integer<uint64_t>(); }

  template <size_t N>
  std::array<uint8_t, N> Bytes() {
    std::array<uint8_t, N> bytes{};
    if (const uint8_t* p = Take(N)) std::memcpy(bytes.data(), p, N);
    return bytes;
  }

  // A view of the next `size` bytes, into the span read.
  std::string_view Text(size_t size) {
    const uint8_t* p = Take(size);
    return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), size);
  }

  bool Skip(size_t size) { return Take(size) != nullptr; }

 private:
  template <typename Int>
  Int Integer() {
    Int value = 0;
    if (const uint8_t* p = Take(sizeof(Int))) {
      for (size_t i = 0; i < sizeof(Int); ++i) value |= Int(p[i]) << (8 * i);
    }
    return value;
  }

  const uint8_t* Take(size_t size) {
    if (!ok_ || size > remaining()) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* p = bytes_.data() + at_;
    at_ += size;
    return p;
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace varnelo
