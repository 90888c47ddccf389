// The reader against encodings it did not make itself: the public
// msgpack-test-suite and documents packed by python3-msgpack, with the types,
// counts and texts computed by msgpack_cases.py from the values. The texts
// are made from the loaded tree by the tests' walker
// (tests/core/msgpack_walker.h), which decodes each element from the bytes
// the node shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "common/msgpack_reader.h"
#include "tests/core/msgpack_walker.h"

namespace varnelo {
namespace {

struct PackedCase {
  const char* name;
  const std::string_view* hex;  // the document in hex, in parts
  size_t hex_parts;
  MsgPackType type;
  int count;
  const char16_t* text;  // nullptr for long texts, checked by size and hash
  size_t text_size;
  uint64_t text_hash;  // FNV-1a over the UTF-16 code units
};

#include "msgpack_cases.inc"

std::string Bytes(const PackedCase& c) {
  std::string bytes;
  for (size_t p = 0; p < c.hex_parts; ++p) {
    const std::string_view hex = c.hex[p];
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
  }
  return bytes;
}

uint64_t Fnv1a(std::u16string_view text) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const char16_t u : text) {
    h ^= u;
    h *= 0x100000001B3ULL;
  }
  return h;
}

void ExpectCase(const PackedCase& c, const MsgPackNode& node) {
  EXPECT_EQ(node.type(), c.type);
  EXPECT_EQ(node.size(), static_cast<size_t>(c.count));
  const std::u16string text = test::ValueText(node);
  if (c.text != nullptr) {
    EXPECT_EQ(text, std::u16string_view(c.text, c.text_size));
  }
  EXPECT_EQ(text.size(), c.text_size);
  EXPECT_EQ(Fnv1a(text), c.text_hash);
}

void CheckCases(std::span<const PackedCase> cases) {
  for (const PackedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c);
    MsgPackNode node;
    if (!node.Load(bytes).ok()) {
      ADD_FAILURE() << "load failed";
      continue;
    }
    ExpectCase(c, node);
  }
}

TEST(MsgPackConformance, EveryEncodingOfTheTestSuiteReadsAsItsValue) {
  static_assert(std::size(kSuiteCases) == 233, "msgpack-test-suite 1.0.0 lists 233 encodings");
  CheckCases(kSuiteCases);
}

TEST(MsgPackConformance, DocumentsOfAnotherWriterReadAsTheirValues) { CheckCases(kWriterCases); }

// What follows the root is never read, whatever it is; and a document cut
// anywhere inside its root element is reported as incomplete.
TEST(MsgPackConformance, TrailingBytesAreIgnoredAndEveryCutIsReported) {
  for (const PackedCase& c : kSuiteCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c);
    for (const std::string_view tail : {"\xC1", "\x80", "\xDF\xFF\xFF\xFF\xFF"}) {
      MsgPackNode node;
      ASSERT_TRUE(node.Load(bytes + std::string(tail)).ok());
      ExpectCase(c, node);
    }
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      MsgPackNode node;
      EXPECT_EQ(node.Load(std::string_view(bytes).substr(0, cut)).error,
                MsgPackError::kTruncated)
          << "cut to " << cut << " bytes";
      EXPECT_EQ(node.type(), MsgPackType::kUnknown);
    }
  }
}

}  // namespace
}  // namespace varnelo
