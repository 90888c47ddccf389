// The memory that unpackings hold at once. An LZMA decoder holds a
// dictionary of up to the archive's dictionary size, and no more of it than
// the file it writes; two large files unpacking side by side would hold two.
// The run's unpackings share one budget (common/memory_budget.h): each
// borrows its share before it extracts and gives it back after, waiting while
// the others hold too much.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/memory_budget.h"

namespace varnelo {

// The dictionary size in a 7z item's method text as the library gives it,
// e.g. "LZMA2:24" (2^24 bytes), "LZMA:3m", "LZMA2:1536k", "BCJ LZMA2:25";
// nullopt when the text names no LZMA method with a readable size.
std::optional<uint64_t> LzmaDictionaryBytes(std::string_view method);

// The memory an unpacking of an item of `item_bytes` holds for its
// dictionary: the dictionary, at most the item's size; the item's size when
// the dictionary is unknown.
uint64_t UnpackingMemory(std::optional<uint64_t> dictionary_bytes, uint64_t item_bytes);

}  // namespace varnelo
