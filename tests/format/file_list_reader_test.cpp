// The one reader of the file list against the publisher's writer: lists
// written by format/file_list.h and format/signed_list.h read back entry for
// entry, "published" in every integer format MessagePack has for a
// non-negative value, and the documents that are no list, each with its
// problem.
#include "format/file_list_reader.h"
#include "tests/core/hex_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/msgpack_writer.h"
#include "common/utf8.h"
#include "format/file_list.h"
#include "format/signed_list.h"

namespace varnelo {

// Entries in test output, by their UTF-8 texts.
void PrintTo(const FileListEntry& entry, std::ostream* os) {
  *os << Utf16ToUtf8(entry.relative_path) << " -> " << Utf16ToUtf8(entry.md5_text);
}

namespace {

using P = FileListProblem;

// Takes spaced byte pairs such as "cd 01 00" and returns them as a std::string, which keeps zero
// bytes that a plain literal added to a string would lose.
std::string Hex(std::string_view hex) { return test::HexBytes(hex); }

// The publisher's writer picks the header from the length, so documents made by hand stay well
// formed: "a" becomes a1 61, and a digest of 32 characters becomes d9 20 and its text, 34 bytes in
// all.
std::string Str(std::string_view utf8) {
  MsgPackWriter writer;
  writer.String(utf8);
  return writer.Bytes();
}

// Two different digests let the comparisons tell entries apart even where their paths are equal,
// as in the case with the same path twice.
constexpr std::string_view kMd5A = "0cc175b9c0f1b6a831c399e269772661";
constexpr std::string_view kMd5B = "92eb5ffee6ae2fec3ad71c777531578f";

// A fixed signature: the reader checks the framing only.
std::string Signature() {
  std::string signature;
  // The 64 bytes run from A0 to DF without repeating, so a signature view that is shifted or cut
  // can't compare equal by chance.
  for (int i = 0; i < 64; ++i) signature.push_back(static_cast<char>(0xA0 + i));
  return signature;
}

// Completes a signed part that already announces three root entries; the signature becomes the
// third.
std::string Signed(std::string_view part) { return AppendListSignature(part, Signature()); }

// "files" with one entry "a", as every hand-made document below has it.
const std::string kOneFile = Str("files") + "\x81" + Str("a") + Str(kMd5A);

// The signed part of a list whose "published" is `integer`, bytes as given.
std::string PartWithPublished(std::string_view integer) {
  // The root header 0x83 promises three entries but only two follow, so the result is no whole
  // document until Signed, or a test by hand, adds the third.
  return "\x83" + kOneFile + Str("published") + std::string(integer);
}

// The writer takes UTF-8 and the reader returns UTF-16, so the expected entries are converted
// here, in the same order. The results are dereferenced unchecked: the texts given must be valid
// UTF-8.
std::vector<FileListEntry> AsRead(const std::vector<ListEntryToWrite>& written) {
  std::vector<FileListEntry> entries;
  for (const ListEntryToWrite& entry : written) {
    entries.push_back(
        {*Utf8ToUtf16Strict(entry.relative_path), *Utf8ToUtf16Strict(entry.md5_text)});
  }
  return entries;
}

// The number in each path makes it unique, so a lost, repeated or swapped entry shows up when the
// lists are compared.
std::vector<ListEntryToWrite> ManyEntries(size_t count) {
  std::vector<ListEntryToWrite> entries;
  for (size_t i = 0; i < count; ++i) {
    entries.push_back({"数据\\" + std::to_string(i) + ".bin", std::string(kMd5B)});
  }
  return entries;
}

// Each list goes through both encoders and comes back through the same parser. Whole vectors are
// compared, so order and duplicates count as well as content.
TEST(FileListReader, ReadsBackWhatThePublisherWrites) {
  struct Case {
    const char* name;
    std::vector<ListEntryToWrite> entries;
  };
  // The sizes are chosen for the MessagePack headers they force: 200 bytes is past the 31 of a
  // fixstr, 16 entries are one more than a fixmap holds, and 65536 one more than a map 16 holds.
  // The path with the four-byte UTF-8 character needs a surrogate pair in UTF-16.
  const Case cases[] = {
      {"empty", {}},
      {"one entry", {{"readme.txt", std::string(kMd5A)}}},
      {"Chinese paths, list order kept",
       {{"图片\\标志.png", std::string(kMd5A)},
        {"数据\\深\\层\\说明.txt", std::string(kMd5B)},
        {"Zolmar.exe", std::string(kMd5A)},
        {"表情\\\xF0\x9F\x98\x80.txt", std::string(kMd5B)}}},
      {"the same path twice", {{"a.txt", std::string(kMd5A)}, {"a.txt", std::string(kMd5B)}}},
      {"a path of 200 bytes (str 8)", {{std::string(200, 'p'), std::string(kMd5A)}}},
      {"16 entries (map 16)", ManyEntries(16)},
      {"65536 entries (map 32)", ManyEntries(65536)},
  };
  const std::string signature = Signature();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FileListEntry> expected = AsRead(c.entries);

    const std::string plain = EncodeFileList(c.entries);
    // Without a signature there is nothing to split off, so the time must be absent rather than 0
    // and both views must be empty.
    const ParsedFileList unsigned_list = ParseFileList(plain);
    ASSERT_TRUE(unsigned_list.ok()) << to_string(unsigned_list.problem);
    EXPECT_EQ(unsigned_list.entries, expected);
    EXPECT_FALSE(unsigned_list.is_signed);
    EXPECT_EQ(unsigned_list.published, std::nullopt);
    EXPECT_TRUE(unsigned_list.signed_part.empty());
    EXPECT_TRUE(unsigned_list.signature.empty());

    // The element type is spelt out because the literals have different integer types, from which
    // a bare braced list could not be deduced. The values cross format bounds: 127 is the last
    // positive fixint, 128 needs uint 8, 65536 uint 32 and 0x100000000 uint 64.
    for (const uint64_t published :
         std::initializer_list<uint64_t>{0, 127, 128, 65536, 1700000000, 0x100000000,
                                         kLatestPublishedTime, 0xFFFFFFFFFFFFFFFF}) {
      SCOPED_TRACE(published);
      const std::string part = EncodeSignedListPart(c.entries, published);
      // The document needs a name of its own: the parsed list points into its bytes, and a
      // temporary would be gone before the checks below.
      const std::string document = AppendListSignature(part, signature);
      const ParsedFileList list = ParseFileList(document);
      ASSERT_TRUE(list.ok()) << to_string(list.problem);
      EXPECT_EQ(list.entries, expected);
      EXPECT_TRUE(list.is_signed);
      EXPECT_EQ(list.published, published);
      EXPECT_EQ(list.signed_part, part);
      EXPECT_EQ(list.signature, signature);
      // Views into the bytes given, not copies.
      EXPECT_EQ(list.signed_part.data(), document.data());
      // AppendListSignature adds 76 bytes in all, of which the last 64 are the signature, so 12
      // bytes of framing stand between the signed part and it.
      EXPECT_EQ(list.signature.data(), document.data() + part.size() + 12);
    }
  }
}

// "published" in each integer format that holds a non-negative value: the
// publisher writes the smallest, other writers may use any.
TEST(FileListReader, PublishedInEveryIntegerFormat) {
  struct Case {
    const char* hex;
    uint64_t published;
  };
  // Longer formats than needed must be accepted, such as "cc 00" for 0 or nine bytes for 5. Values
  // are big-endian: 65 53 f1 00 is 0x6553f100, or 1700000000. The signed formats stop at a leading
  // 7f, since a set top bit would make the number negative.
  const Case cases[] = {
      {"00", 0},
      {"7f", 127},  // positive fixint
      {"cc 00", 0},
      {"cc ff", 255},  // uint 8
      {"cd 01 00", 256},
      {"cd ff ff", 65535},             // uint 16
      {"ce 65 53 f1 00", 1700000000},  // uint 32
      {"cf 00 00 00 00 00 00 00 05", 5},
      {"cf 00 00 00 01 00 00 00 00", 0x100000000},
      {"cf 7f ff ff ff ff ff ff ff", 0x7FFFFFFFFFFFFFFF},
      {"cf ff ff ff ff ff ff ff ff", 0xFFFFFFFFFFFFFFFF},  // uint 64 beyond the signed range
      {"d0 00", 0},
      {"d0 7f", 127},  // int 8
      {"d1 00 00", 0},
      {"d1 7f ff", 32767},  // int 16
      {"d2 00 00 00 00", 0},
      {"d2 65 53 f1 00", 1700000000},  // int 32
      {"d3 00 00 00 00 00 00 00 00", 0},
      {"d3 00 00 00 00 65 53 f1 00", 1700000000},  // int 64
      {"d3 7f ff ff ff ff ff ff ff", 0x7FFFFFFFFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // The integer's bytes go in as they are, since the publisher's writer would shorten them to
    // the smallest format.
    const std::string part = PartWithPublished(Hex(c.hex));
    const std::string document = Signed(part);
    const ParsedFileList list = ParseFileList(document);
    ASSERT_TRUE(list.ok()) << to_string(list.problem);
    EXPECT_TRUE(list.is_signed);
    EXPECT_EQ(list.published, c.published);
    EXPECT_EQ(list.signed_part, part);
    // An assertion that ends the test, because the next line indexes the first entry.
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].relative_path, u"a");
    // The publisher finds the time the installer reads.
    EXPECT_EQ(PublishedTimeOfList(document), c.published);
  }
}

// Outside the signed form "published" is read where the root holds a
// non-negative integer under it, and ignored otherwise.
TEST(FileListReader, PublishedOfAListNotSigned) {
  struct Case {
    const char* name;
    std::string document;
    std::optional<uint64_t> published;
  };
  // Key order is free here: "published" may come before "files", which the signed form refuses. A
  // value of the wrong kind leaves the time absent without making the list unreadable. The byte
  // after the signature costs the document its signed form only; its entries and the time 7 are
  // still read.
  const Case cases[] = {
      {"after files", "\x82" + kOneFile + Str("published") + Hex("ce 65 53 f1 00"), 1700000000},
      {"before files", "\x82" + Str("published") + "\x05" + kOneFile, 5},
      {"a negative integer", "\x82" + kOneFile + Str("published") + "\xFF", std::nullopt},
      {"a string", "\x82" + kOneFile + Str("published") + Str("1"), std::nullopt},
      {"nil", "\x82" + kOneFile + Str("published") + "\xC0", std::nullopt},
      // Three entries in the signed order, but no signature at the end.
      {"signed part without signature", PartWithPublished("\x07") + Str("x") + "\xC0", 7},
      // One byte after the signature: the framing no longer holds.
      {"byte after the signature", Signed(PartWithPublished("\x07")) + std::string(1, '\0'), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedFileList list = ParseFileList(c.document);
    ASSERT_TRUE(list.ok()) << to_string(list.problem);
    EXPECT_FALSE(list.is_signed);
    EXPECT_EQ(list.published, c.published);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].md5_text, u"0cc175b9c0f1b6a831c399e269772661");
    // PublishedTimeOfList takes a time from the signed form alone, so it has none here even where
    // the parser just found 5 or 7.
    EXPECT_EQ(PublishedTimeOfList(c.document), std::nullopt);
  }
}

TEST(FileListReader, DocumentsThatAreNoListSayWhy) {
  struct Case {
    const char* name;
    std::string document;
    FileListProblem problem;
    // The defaults are what the reader must leave in fields that don't apply to a problem. A {}
    // written in a row doesn't use this default: it gives the enum's zero value.
    MsgPackError msgpack = MsgPackError::kNone;  // with kMessagePack
    // Where the refused element starts, not where its bad byte is. For the path "a\xFF" the bytes
    // before it are 81, the six of "files" and 81, so the string's header is at 8 although FF is
    // at 10.
    uint64_t offset = 0;
    // The byte that broke the UTF-8; it stays 0 for the other errors, the reserved type included.
    uint8_t byte = 0;
    // Position in the "files" map counted from 0, so a fault in the second entry gives 1.
    size_t entry = 0;
    // The key as text, also when it wasn't text in the document: the integer 7 gives "7" and true
    // gives "true". Nil, binary and array keys leave it empty.
    std::u16string entry_key = {};
  };
  const std::string md5 = Str(kMd5A);
  const std::string files = Str("files");
  // Each 0x91 opens an array of one element, so these are 513 nested arrays around a nil. The
  // reader stops at the innermost array, whose offset is 512.
  const std::string deep = std::string(513, '\x91') + "\xC0";
  // An array 32 header with the count 0x000f4241, which is 1000001, and then as many nils. With
  // the elements really there, the refusal at offset 0 can only be about the count and not about a
  // truncated document.
  const std::string too_many = Hex("dd 00 0f 42 41") + std::string(1000001, '\xC0');
  // Some rows are less plain than they look. "<html>" is valid MessagePack at its start, since "<"
  // is the fixint 60, so the root is an integer and "files" is what is lacking. The cut digest
  // keeps 18 of its 32 characters, and the error points at its header, at 10. The float under
  // "published" is exactly 1700000000 and is still refused, because the type decides and not the
  // value. Where an entry's key and value are both wrong, the key is reported.
  const Case cases[] = {
      // What the MessagePack reader refuses.
      {"reserved byte", "\x81" + files + "\x81" + Str("a") + "\xC1", P::kMessagePack,
       MsgPackError::kReservedType, 10},
      {"a path that is not UTF-8", "\x81" + files + "\x81" + Str("a\xFF") + md5, P::kMessagePack,
       MsgPackError::kInvalidUtf8, 8, 0xFF},
      {"cut in the last digest", EncodeFileList({{"a", std::string(kMd5A)}}).substr(0, 30),
       P::kMessagePack, MsgPackError::kTruncated, 10},
      {"too deep", deep, P::kMessagePack, MsgPackError::kTooDeep, 512},
      {"too many elements", too_many, P::kMessagePack, MsgPackError::kTooManyElements, 0},
      // No "files".
      {"empty document", "", P::kNoFiles},
      {"HTML page", "<html>", P::kNoFiles},
      {"root is an array", "\x91" + files, P::kNoFiles},
      {"key differing in case", "\x81" + Str("Files") + "\x80", P::kNoFiles},
      {"files is an integer", "\x81" + files + "\x05", P::kFilesNotMap},
      {"files is an array", "\x81" + files + "\x91" + md5, P::kFilesNotMap},
      {"files is a string", "\x81" + files + md5, P::kFilesNotMap},
      // Values that are not text: the first such entry counts.
      {"integer value",
       "\x81" + files + "\x81" + Str("a") + "\x05",
       P::kValueNotText,
       {},
       0,
       0,
       0,
       u"a"},
      {"nil value",
       "\x81" + files + "\x82" + Str("a") + md5 + Str("图\\b") + "\xC0",
       P::kValueNotText,
       {},
       0,
       0,
       1,
       u"图\\b"},
      {"digest as bin 16",
       "\x81" + files + "\x81" + Str("a") +
           Hex("c4 10 0c c1 75 b9 c0 f1 b6 a8 31 c3 99 e2 69 77 "
               "26 61"),
       P::kValueNotText,
       {},
       0,
       0,
       0,
       u"a"},
      {"map value",
       "\x81" + files + "\x81" + Str("a") + "\x81" + Str("md5") + md5,
       P::kValueNotText,
       {},
       0,
       0,
       0,
       u"a"},
      {"array value",
       "\x81" + files + "\x81" + Str("a") + "\x91" + md5,
       P::kValueNotText,
       {},
       0,
       0,
       0,
       u"a"},
      {"float value",
       "\x81" + files + "\x81" + Str("a") + Hex("cb 3f f0 00 00 00 00 00 00"),
       P::kValueNotText,
       {},
       0,
       0,
       0,
       u"a"},
      // Keys that are not text, with their text where they have one.
      {"integer key", "\x81" + files + "\x81" + "\x07" + md5, P::kKeyNotText, {}, 0, 0, 0, u"7"},
      {"negative key",
       "\x81" + files + "\x81" + "\xD0\x80" + md5,
       P::kKeyNotText,
       {},
       0,
       0,
       0,
       u"-128"},
      {"boolean key",
       "\x81" + files + "\x82" + Str("a") + md5 + "\xC3" + md5,
       P::kKeyNotText,
       {},
       0,
       0,
       1,
       u"true"},
      {"nil key", "\x81" + files + "\x81" + "\xC0" + md5, P::kKeyNotText},
      {"binary key", "\x81" + files + "\x81" + Hex("c4 01 61") + md5, P::kKeyNotText},
      {"array key", "\x81" + files + "\x81" + "\x91\x01" + md5, P::kKeyNotText},
      {"key before value",
       "\x81" + files + "\x81" + "\x07" + "\x05",
       P::kKeyNotText,
       {},
       0,
       0,
       0,
       u"7"},
      // The signed form's shape.
      {"signed: published before files", Signed("\x83" + Str("published") + "\x05" + kOneFile),
       P::kSignedRootKeys},
      {"signed: another key for published", Signed("\x83" + kOneFile + Str("publishes") + "\x05"),
       P::kSignedRootKeys},
      {"signed: an integer key for published", Signed("\x83" + kOneFile + "\x05\x05"),
       P::kSignedRootKeys},
      {"signed: no files", Signed("\x83" + Str("filez") + "\x80" + Str("published") + "\x05"),
       P::kSignedRootKeys},
      {"signed: published a string", Signed(PartWithPublished(Str("1700000000"))),
       P::kPublishedNotInteger},
      {"signed: published nil", Signed(PartWithPublished("\xC0")), P::kPublishedNotInteger},
      {"signed: published a float", Signed(PartWithPublished(Hex("cb 41 d9 54 fc 40 00 00 00"))),
       P::kPublishedNotInteger},
      {"signed: published -1 (negative fixint)", Signed(PartWithPublished("\xFF")),
       P::kPublishedNegative},
      {"signed: published -32", Signed(PartWithPublished("\xE0")), P::kPublishedNegative},
      {"signed: published int 8", Signed(PartWithPublished(Hex("d0 ff"))), P::kPublishedNegative},
      {"signed: published int 16", Signed(PartWithPublished(Hex("d1 80 00"))),
       P::kPublishedNegative},
      {"signed: published int 32", Signed(PartWithPublished(Hex("d2 ff ff ff fe"))),
       P::kPublishedNegative},
      {"signed: published int 64", Signed(PartWithPublished(Hex("d3 80 00 00 00 00 00 00 00"))),
       P::kPublishedNegative},
      // The shape is looked at before "files".
      {"signed: files not a map and published negative",
       Signed("\x83" + files + "\x05" + Str("published") + "\xFF"), P::kPublishedNegative},
      {"signed: files not a map", Signed("\x83" + files + "\x05" + Str("published") + "\x01"),
       P::kFilesNotMap},
      {"signed: an integer value",
       Signed("\x83" + files + "\x81" + Str("a") + "\x01" + Str("published") + "\x01"),
       P::kValueNotText,
       {},
       0,
       0,
       0,
       u"a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The document belongs to the case table, which outlives the parsed list and any views in it.
    const ParsedFileList list = ParseFileList(c.document);
    EXPECT_FALSE(list.ok());
    EXPECT_EQ(list.problem, c.problem) << to_string(list.problem);
    EXPECT_EQ(list.msgpack_error, c.msgpack) << to_string(list.msgpack_error);
    EXPECT_EQ(list.offset, c.offset);
    EXPECT_EQ(list.byte, c.byte);
    EXPECT_EQ(list.entry, c.entry);
    EXPECT_EQ(list.entry_key, c.entry_key);
    // A problem and nothing else.
    EXPECT_TRUE(list.entries.empty());
    // These hold for the signed cases too. "signed: an integer value" has sound framing and the
    // time 1, but the fault in its entries must leave neither the time nor the signature in the
    // result, so a caller can't use half a list.
    EXPECT_EQ(list.published, std::nullopt);
    EXPECT_FALSE(list.is_signed);
    EXPECT_TRUE(list.signed_part.empty());
    EXPECT_TRUE(list.signature.empty());
    // The publisher's lookup must agree with the reader: a signed list whose "files" can't be read
    // gives no time, even when its "published" is a good integer.
    EXPECT_EQ(PublishedTimeOfList(c.document), std::nullopt);
  }
}

// Walks the values up to kPublishedNegative, the last one, and compares each name with those
// before it.
TEST(FileListReader, EveryProblemHasAName) {
  std::vector<std::string> names;
  for (int p = 0; p <= static_cast<int>(P::kPublishedNegative); ++p) {
    const std::string name = to_string(static_cast<P>(p));
    EXPECT_NE(name, "?") << p;
    for (const std::string& other : names) EXPECT_NE(name, other);
    names.push_back(name);
  }
  // The loop starts at 0, so the first name belongs to the zero value, the one that stands for no
  // problem.
  EXPECT_EQ(names.front(), "none");
}

}  // namespace
}  // namespace varnelo
