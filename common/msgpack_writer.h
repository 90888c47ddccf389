// A MessagePack writer for the few formats a file list needs: maps, UTF-8
// strings, unsigned integers and binary data, each in the smallest format
// that holds it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelo {

class MsgPackWriter {
 public:
  // Announces a map of `pairs` key/value pairs; the caller writes them next.
  // fixmap up to 15 pairs, map 16 up to 65535, map 32 beyond.
  void MapHeader(size_t pairs);

  // A string of raw bytes (UTF-8 by contract): fixstr up to 31 bytes, str 8 up
  // to 255, str 16 up to 65535, str 32 beyond. A 32-character MD5 text is
  // therefore always a str 8.
  void String(std::string_view bytes);

  // positive fixint up to 127, uint 8, uint 16, uint 32, uint 64 beyond.
  void UnsignedInteger(unsigned long long value);

  // Raw bytes: bin 8 up to 255 bytes, bin 16 up to 65535, bin 32 beyond.
  void Binary(std::string_view bytes);

  const std::string& Bytes() const noexcept { return bytes_; }

 private:
  void BigEndian(unsigned long long value, int width);

  std::string bytes_;
};

}  // namespace varnelo
