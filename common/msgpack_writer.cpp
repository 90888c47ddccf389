#include "common/msgpack_writer.h"

#include <stdexcept>

namespace varnelo {

void MsgPackWriter::BigEndian(unsigned long long value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void MsgPackWriter::MapHeader(size_t count) {
  const unsigned long long pairs = count;
  if (pairs <= 15) {
    bytes_.push_back(static_cast<char>(0x80 | pairs));
  } else if (pairs <= 0xFFFF) {
    bytes_.push_back(static_cast<char>(0xDE));
    BigEndian(pairs, 2);
  } else if (pairs <= 0xFFFFFFFFull) {
    bytes_.push_back(static_cast<char>(0xDF));
    BigEndian(pairs, 4);
  } else {
    throw std::length_error("MessagePack map with more than 2^32-1 pairs");
  }
}

void MsgPackWriter::String(std::string_view bytes) {
  const unsigned long long n = bytes.size();
  if (n <= 31) {
    bytes_.push_back(static_cast<char>(0xA0 | n));
  } else if (n <= 0xFF) {
    bytes_.push_back(static_cast<char>(0xD9));
    BigEndian(n, 1);
  } else if (n <= 0xFFFF) {
    bytes_.push_back(static_cast<char>(0xDA));
    BigEndian(n, 2);
  } else if (n <= 0xFFFFFFFFull) {
    bytes_.push_back(static_cast<char>(0xDB));
    BigEndian(n, 4);
  } else {
    throw std::length_error("MessagePack string longer than 2^32-1 bytes");
  }
  bytes_.append(bytes);
}

void MsgPackWriter::UnsignedInteger(unsigned long long value) {
  if (value <= 0x7F) {
    bytes_.push_back(static_cast<char>(value));
  } else if (value <= 0xFF) {
    bytes_.push_back(static_cast<char>(0xCC));
    BigEndian(value, 1);
  } else if (value <= 0xFFFF) {
    bytes_.push_back(static_cast<char>(0xCD));
    BigEndian(value, 2);
  } else if (value <= 0xFFFFFFFFull) {
    bytes_.push_back(static_cast<char>(0xCE));
    BigEndian(value, 4);
  } else {
    bytes_.push_back(static_cast<char>(0xCF));
    BigEndian(value, 8);
  }
}

void MsgPackWriter::Binary(std::string_view bytes) {
  const unsigned long long n = bytes.size();
  if (n <= 0xFF) {
    bytes_.push_back(static_cast<char>(0xC4));
    BigEndian(n, 1);
  } else if (n <= 0xFFFF) {
    bytes_.push_back(static_cast<char>(0xC5));
    BigEndian(n, 2);
  } else if (n <= 0xFFFFFFFFull) {
    bytes_.push_back(static_cast<char>(0xC6));
    BigEndian(n, 4);
  } else {
    throw std::length_error("MessagePack binary longer than 2^32-1 bytes");
  }
  bytes_.append(bytes);
}

}  // namespace varnelo
