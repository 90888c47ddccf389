// The repository's list as the publisher writes it: the MessagePack writer,
// the unsigned and signed documents, and the time of publication.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/msgpack_writer.h"
#include "format/file_list.h"
#include "format/signed_list.h"
#include "tests/signed_list_sample.h"

namespace varnelo {
namespace {

// Turns bytes into lower-case digits, two to a byte and without spaces. Comparing in this form
// keeps failures readable when the bytes are not printable.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a negative char, shifted right, would index before the
  // digit table.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Every element in the smallest format that holds it, at each format's
// bounds; strings and binaries are followed by their bytes.
TEST(MsgPackWriter, EachElementTakesTheSmallestFormat) {
  enum Kind { kString, kBinary, kMap, kInteger };
  struct Case {
    Kind kind;
    // Wide enough for the largest uint 64, which the integer rows need; for strings and binaries
    // it is a length to allocate.
    unsigned long long size;  // bytes, pairs, or the integer's value
    const char* header;
  };
  // Most rows stand in pairs on both sides of a bound: 31 bytes still fit the one-byte header bf,
  // and 32 need d9 20. Binaries have no such short form, so even an empty one takes two bytes.
  // Maps have no 8-bit count and go from 8f for 15 straight to de 00 10 for 16.
  const Case cases[] = {
      {kString, 0, "a0"},
      {kString, 31, "bf"},
      {kString, 32, "d920"},
      {kString, 255, "d9ff"},
      {kString, 256, "da0100"},
      {kString, 65535, "daffff"},
      {kString, 65536, "db00010000"},
      {kBinary, 0, "c400"},
      {kBinary, 64, "c440"},
      {kBinary, 255, "c4ff"},
      {kBinary, 256, "c50100"},
      {kBinary, 65536, "c600010000"},
      {kMap, 0, "80"},
      {kMap, 15, "8f"},
      {kMap, 16, "de0010"},
      {kMap, 65535, "deffff"},
      {kMap, 65536, "df00010000"},
      {kInteger, 0, "00"},
      {kInteger, 127, "7f"},
      {kInteger, 128, "cc80"},
      {kInteger, 255, "ccff"},
      {kInteger, 256, "cd0100"},
      {kInteger, 65535, "cdffff"},
      {kInteger, 65536, "ce00010000"},
      {kInteger, 1700000000, "ce6553f100"},
      {kInteger, 0xFFFFFFFFull, "ceffffffff"},
      {kInteger, 0x100000000ull, "cf0000000100000000"},
      {kInteger, 0xFFFFFFFFFFFFFFFFull, "cfffffffffffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.size);
    MsgPackWriter writer;
    // Stays 0 for maps, where only the header is written, and for integers, whose value is already
    // part of the expected bytes.
    size_t payload = 0;
    switch (c.kind) {
      case kString:
        payload = c.size;
        writer.String(std::string(payload, 'x'));
        break;
      case kBinary:
        payload = c.size;
        writer.Binary(std::string(payload, '\xAB'));
        break;
      case kMap:
        writer.MapHeader(c.size);
        break;
      case kInteger:
        writer.UnsignedInteger(c.size);
        break;
    }
    const std::string header = c.header;
    // Two digits make one byte, so a string of 256 has the 3 bytes of da0100 and its text, 259 in
    // all. A wrong total ends the test before the header is cut out.
    ASSERT_EQ(writer.Bytes().size(), header.size() / 2 + payload);
    EXPECT_EQ(Hex(writer.Bytes().substr(0, header.size() / 2)), header);
  }
}

TEST(FileListWriter, TwoEntriesGiveTheReadersReferenceDocument) {
  const std::string bytes = EncodeFileList({{"readme.txt", "d41d8cd98f00b204e9800998ecf8427e"},
                                            {"doc\\abc.txt", "900150983cd24fb0d6963f7d28e17f72"}});
  // The literal is split after the escapes because a hex escape takes in every hex digit that
  // follows: "\xa5files" would read the f as part of the number.
  const std::string expected =
      "\x81\xa5"
      "files"
      "\x82"
      "\xaa"
      "readme.txt"
      "\xd9\x20"
      "d41d8cd98f00b204e9800998ecf8427e"
      "\xab"
      "doc\\abc.txt"
      "\xd9\x20"
      "900150983cd24fb0d6963f7d28e17f72";
  // 8 bytes for the root, the "files" key and the map header, then 1 + 10 + 34 for the first entry
  // and 1 + 11 + 34 for the second.
  EXPECT_EQ(bytes.size(), 99u);
  EXPECT_EQ(Hex(bytes), Hex(expected));
}

TEST(SignedListWriter, FramingAsTheInstallerSplitsIt) {
  using std::string_literals::operator""s;
  const std::vector<ListEntryToWrite> entries = {{"a", "0cc175b9c0f1b6a831c399e269772661"}};
  const std::string part = EncodeSignedListPart(entries, 1700000000);
  EXPECT_EQ(Hex(part), Hex(test::kSampleSignedPart));
  std::string signature;
  // Falls from FF to C0, so no byte repeats and a split at the wrong place can't match.
  for (int i = 0; i < 64; ++i) signature += static_cast<char>(255 - i);
  const std::string document = AppendListSignature(part, signature);
  EXPECT_EQ(document.size(), part.size() + 76);
  const SignedListSplit split = SplitSignedList(document);
  ASSERT_EQ(split.form, SignedListForm::kSigned);
  EXPECT_EQ(split.signed_bytes, part);
  EXPECT_EQ(split.signature, signature);
  EXPECT_TRUE(IsSignedList(document));
  EXPECT_FALSE(IsSignedList(EncodeFileList(entries)));
  // A signature of 63 bytes is refused with an exception instead of being framed at the wrong
  // length.
  EXPECT_THROW((void)AppendListSignature(part, signature.substr(1)), std::invalid_argument);
}

TEST(SignedListWriter, PublishedTimeOfThePreviousList) {
  const std::string signature(64, '\x01');
  // The file itself is called "published", so a search that took the first such key would find a
  // digest instead of the time.
  const std::vector<ListEntryToWrite> entries = {{"published", "0cc175b9c0f1b6a831c399e269772661"}};
  for (const uint64_t published : {0ull, 5ull, 127ull, 128ull, 300ull, 70000ull, 1700000000ull,
                                   0x1234567890ull, 0xFFFFFFFFFFFFFFFFull}) {
    SCOPED_TRACE(published);
    EXPECT_EQ(PublishedTimeOfList(
                  AppendListSignature(EncodeSignedListPart(entries, published), signature)),
              published);
    // Without the list's files, too (a key right before the value is all it takes).
    EXPECT_EQ(
        PublishedTimeOfList(AppendListSignature(EncodeSignedListPart({}, published), signature)),
        published);
  }
  using std::string_literals::operator""s;
  // The time is the last thing in the signed part: 1700000000 takes ce and four bytes, 5 in all.
  // The key before it takes 10, a9 and nine letters. The cases below therefore cut 5 bytes to
  // replace the value and 15 to replace the key too.
  const std::string part = EncodeSignedListPart(entries, 1700000000);
  // The 76 zero bytes have the length of a real signature entry, so length alone must not make a
  // list signed. The last case needs the s suffix, as its value ends in a zero byte that a plain
  // literal would lose.
  const std::string no_time[] = {
      EncodeFileList(entries),
      part + std::string(76, '\0'),  // not signed
      // A negative integer (int 8) is no time of publication.
      AppendListSignature(part.substr(0, part.size() - 5) + "\xd0\xff", signature),
      // A string where the integer belongs.
      AppendListSignature(part.substr(0, part.size() - 5) + "\xa1"
                                                            "1",
                          signature),
      // Another key.
      AppendListSignature(part.substr(0, part.size() - 15) + "\xa9publishes\xce\x65\x53\xf1\x00"s,
                          signature),
  };
  for (const std::string& document : no_time) {
    SCOPED_TRACE(Hex(document));
    EXPECT_EQ(PublishedTimeOfList(document), std::nullopt);
  }
}

TEST(SignedListWriter, NextPublishedTimeAlwaysPassesThePrevious) {
  // The top of the signed 64-bit range limits what may be published next, although a larger time
  // in an existing list can still be read.
  constexpr uint64_t kLargest = 0x7FFFFFFFFFFFFFFFull;
  struct Case {
    int64_t now;
    std::optional<uint64_t> previous;
    std::optional<uint64_t> next;
  };
  // The result is the later of the clock and the previous time plus one, with a clock before 0
  // counted as 0. A clock running behind, 1700000000 against 1800000000, therefore gives
  // 1800000001. Once the previous time is at the limit or past it there is no next one, and the
  // result is empty instead of wrapping round.
  const Case cases[] = {
      {1700000000, std::nullopt, 1700000000},
      {1700000000, 1699999999, 1700000000},
      {1700000000, 1700000000, 1700000001},
      {1700000000, 1800000000, 1800000001},
      {-5, std::nullopt, 0},
      {-5, 0, 1},
      {0, kLargest - 1, kLargest},
      {0, kLargest, std::nullopt},
      {0, 0xFFFFFFFFFFFFFFFFull, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(NextPublishedTime(c.now, c.previous), c.next);
  }
}

TEST(FileListWriter, EmptyAndLargeListsAndUtf8Keys) {
  EXPECT_EQ(Hex(EncodeFileList({})), Hex("\x81\xa5"
                                         "files"
                                         "\x80"));
  // Sixteen is the smallest count that no longer fits a fixmap, and the three-byte path shows that
  // the string header counts bytes, not characters.
  std::vector<ListEntryToWrite> many(16, {"\xe5\x9b\xbe", std::string(32, '0')});  // 图
  const std::string bytes = EncodeFileList(many);
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero byte in the map 16 header; as a plain literal the text would end
  // right after de.
  EXPECT_EQ(Hex(bytes.substr(0, 11)), Hex("\x81\xa5"
                                          "files"
                                          "\xde\x00\x10"
                                          "\xa3"sv));
  // 7 bytes for the root header and the "files" key, 3 for the map 16 header, then 4 for each path
  // and 34 for each digest: 618 in all.
  EXPECT_EQ(bytes.size(), 7 + 3 + 16 * (4 + 34));
}

}  // namespace
}  // namespace varnelo
