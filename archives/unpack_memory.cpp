/*
 * Works out how much an unpacking borrows from the shared budget. The dictionary size is parsed
 * from the item's method text, then capped by the item's size. Text that can't be read gives
 * nullopt, and the whole item size is borrowed instead.
 */
#include "archives/unpack_memory.h"

#include <algorithm>
#include <charconv>

namespace varnelo {

std::optional<uint64_t> LzmaDictionaryBytes(std::string_view method) {
  // Coders are separated by blanks; an LZMA coder's first setting is its
  // dictionary: a power of two's exponent, or a number of k, m or g.
  while (!method.empty()) {
    const size_t blank = method.find(' ');
    std::string_view coder = method.substr(0, blank);
    method = blank == std::string_view::npos ? std::string_view() : method.substr(blank + 1);
    const size_t colon = coder.find(':');
    // In "BCJ LZMA2:25" the first coder has no colon and is passed over.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = coder.substr(0, colon);
    if (name != "LZMA" && name != "LZMA2") continue;
    std::string_view size = coder.substr(colon + 1);
    size = size.substr(0, size.find(':'));
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
    if (error != std::errc() || end == size.data()) return std::nullopt;
    const std::string_view unit(end, static_cast<size_t>(size.data() + size.size() - end));
    unsigned shift = 0;
    if (unit.empty()) {
      // A bare number is an exponent: 24 gives 16777216 bytes. The limit also keeps the shift
      // below 64 bits.
      if (value > 40) return std::nullopt;
      return uint64_t{1} << value;
    }
    if (unit == "k") {
      shift = 10;
    } else if (unit == "m") {
      shift = 20;
    } else if (unit == "g") {
      shift = 30;
    } else {
      return std::nullopt;
    }
    // Keeps the shift from losing bits: with "m" the largest value is 2^43, which gives 2^63.
    if (value > (uint64_t{1} << (63 - shift))) return std::nullopt;
    return value << shift;
  }
  return std::nullopt;
}

uint64_t UnpackingMemory(std::optional<uint64_t> dictionary_bytes, uint64_t item_bytes) {
  return dictionary_bytes ? std::min(*dictionary_bytes, item_bytes) : item_bytes;
}

}  // namespace varnelo
