/*
 * Appends MessagePack to one growing buffer: each public call hands its size or value and a table
 * of formats to a shared header step, then adds any payload; after a map header the caller must
 * write exactly the announced keys and values.
 */
#include "common/msgpack_writer.h"

#include <stdexcept>

namespace varnelo {

void MsgPackWriter::BigEndian(unsigned long long value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void MsgPackWriter::Header(unsigned long long n, std::initializer_list<Form> forms,
                           const char* too_large) {
  // The first fit wins, so a table must run from smallest to largest format: 300 pairs pass over
  // fixmap and give DE 01 2C.
  for (const Form& form : forms) {
    if (n > form.max) continue;
    if (form.width == 0) {
      // The tag's low bits are clear to take the size: 3 pairs give 0x83.
      bytes_.push_back(static_cast<char>(form.tag | n));
    } else {
      bytes_.push_back(static_cast<char>(form.tag));
      BigEndian(n, form.width);
    }
    return;
  }
  throw std::length_error(too_large);
}

void MsgPackWriter::MapHeader(size_t pairs) {
  Header(pairs, {{0x80, 15, 0}, {0xDE, 0xFFFF, 2}, {0xDF, 0xFFFFFFFF, 4}},
         "MessagePack map with more than 2^32-1 pairs");
}

void MsgPackWriter::String(std::string_view bytes) {
  Header(bytes.size(), {{0xA0, 31, 0}, {0xD9, 0xFF, 1}, {0xDA, 0xFFFF, 2}, {0xDB, 0xFFFFFFFF, 4}},
         "MessagePack string longer than 2^32-1 bytes");
  bytes_.append(bytes);
}

// The last format holds every value of the type, so the empty message is never thrown.
void MsgPackWriter::UnsignedInteger(unsigned long long value) {
  // The positive fixint is the value itself.
  Header(value,
         {{0x00, 0x7F, 0},
          {0xCC, 0xFF, 1},
          {0xCD, 0xFFFF, 2},
          {0xCE, 0xFFFFFFFF, 4},
          {0xCF, ~0ull, 8}},
         "");
}

void MsgPackWriter::Binary(std::string_view bytes) {
  Header(bytes.size(), {{0xC4, 0xFF, 1}, {0xC5, 0xFFFF, 2}, {0xC6, 0xFFFFFFFF, 4}},
         "MessagePack binary longer than 2^32-1 bytes");
  bytes_.append(bytes);
}

}  // namespace varnelo
