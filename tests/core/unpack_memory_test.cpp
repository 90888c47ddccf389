/*
 * Checks how much memory an LZMA unpacking is reckoned to hold: the dictionary size read from the
 * method text, capped by the size of the file itself.
 */
#include "archives/unpack_memory.h"

#include <gtest/gtest.h>

namespace varnelo {
namespace {

// A bare number is a power of two, so 24 means 1 << 24 or 16 MiB, while k, m and g scale the
// number before them. Text with no usable size gives nullopt, not zero.
TEST(UnpackMemory, DictionaryFromTheMethodText) {
  const struct {
    const char* method;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"LZMA2:24", 16u << 20},
      {"LZMA:25", 32u << 20},
      {"LZMA2:1536k", 1536u << 10},
      {"LZMA:3m", 3u << 20},
      {"LZMA2:1g", 1ull << 30},
      {"BCJ LZMA2:24", 16u << 20},
      {"LZMA2:20 BCJ", 1u << 20},
      {"LZMA:24:lc4", 16u << 20},
      {"Copy", std::nullopt},
      {"PPMD:o6:mem24", std::nullopt},
      {"LZMA2", std::nullopt},
      {"LZMA2:", std::nullopt},
      {"LZMA2:x", std::nullopt},
      {"LZMA2:24q", std::nullopt},
      {"LZMA2:99", std::nullopt},
      {"LZMA2:99999999999999999999m", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LzmaDictionaryBytes(c.method), c.bytes) << c.method;
  }
}

TEST(UnpackMemory, AnUnpackingHoldsNoMoreThanItsFile) {
  EXPECT_EQ(UnpackingMemory(16u << 20, 1000), 1000u);
  EXPECT_EQ(UnpackingMemory(16u << 20, 1u << 30), 16u << 20);
  // With the dictionary unknown, the file's size stands alone.
  EXPECT_EQ(UnpackingMemory(std::nullopt, 5000), 5000u);
}

}  // namespace
}  // namespace varnelo
