// A MessagePack writer for the few formats a file list needs: maps, UTF-8
// strings, unsigned integers and binary data, each in the smallest format
// that holds it.
#pragma once

#include <cstddef>
#include <initializer_list>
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
  // One format of a header: `tag` with the size in the `width` bytes that
  // follow, big-endian, for sizes up to `max`; width 0 for a fix format,
  // whose one byte is `tag` | the size.
  struct Form {
    unsigned char tag;
    unsigned long long max;
    int width;
  };
  // The first of `forms` that holds `n`; throws std::length_error with
  // `too_large` when none does.
  void Header(unsigned long long n, std::initializer_list<Form> forms, const char* too_large);
  void BigEndian(unsigned long long value, int width);

  std::string bytes_;
};

}  // namespace varnelo
