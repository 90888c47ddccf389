// Little-endian bytes (common/byte_reader.h, common/byte_writer.h): what the
// writer appends the reader takes back, and no read goes past the end.
#include "common/byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/byte_writer.h"

namespace varnelo {
namespace {

TEST(ByteReader, ReadsWhatTheWriterWrote) {
  ByteWriter writer;
  writer.Text("MAGI");
  writer.U32(0x04030201);
  writer.U64(0x0C0B0A0908070605);
  writer.Bytes(std::array<uint8_t, 3>{0xFD, 0xFE, 0xFF});
  const std::string bytes = writer.Take();
  EXPECT_EQ(bytes, std::string("MAGI\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\xFD\xFE\xFF",
                               19));

  ByteReader reader(bytes);
  EXPECT_EQ(reader.Text(4), "MAGI");
  EXPECT_EQ(reader.U32(), 0x04030201u);
  EXPECT_EQ(reader.U64(), 0x0C0B0A0908070605u);
  EXPECT_EQ((reader.Bytes<3>()), (std::array<uint8_t, 3>{0xFD, 0xFE, 0xFF}));
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(reader.offset(), 19u);
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ByteReader, AReadPastTheEndTakesNothingAndEveryLaterReadGivesZeros) {
  struct Case {
    const char* name;
    size_t size;  // bytes given
    int read;     // 0: U32, 1: U64, 2: Bytes<8>, 3: Text(8), 4: Skip(8)
  };
  const Case cases[] = {
      {"U32 of 3", 3, 0}, {"U64 of 7", 7, 1}, {"Bytes of 7", 7, 2},
      {"Text of 7", 7, 3}, {"Skip of 7", 7, 4}, {"U32 of none", 0, 0},
  };
  const std::string all = "\x11\x22\x33\x44\x55\x66\x77\x88\x99";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(std::string_view(all).substr(0, c.size));
    switch (c.read) {
      case 0: EXPECT_EQ(reader.U32(), 0u); break;
      case 1: EXPECT_EQ(reader.U64(), 0u); break;
      case 2: EXPECT_EQ((reader.Bytes<8>()), (std::array<uint8_t, 8>{})); break;
      case 3: EXPECT_EQ(reader.Text(8), ""); break;
      case 4: EXPECT_FALSE(reader.Skip(8)); break;
    }
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.offset(), 0u);
    // Bytes that would fit are not taken once a read has failed.
    EXPECT_EQ(reader.Text(0), "");
    if (c.size > 0) {
      EXPECT_EQ(reader.Text(1), "");
    }
    EXPECT_EQ(reader.offset(), 0u);
  }
}

}  // namespace
}  // namespace varnelo
