// The MessagePack reader on hand-made documents: the tree of a file list,
// every format with its bytes and its value text (decoded by the tests' own
// walker, tests/core/msgpack_walker.h), keys and name lookup, the values the
// product decodes, malformed and hostile documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/msgpack_reader.h"
#include "common/utf8.h"
#include "tests/core/hex_bytes.h"
#include "tests/core/msgpack_walker.h"

namespace varnelo {
namespace {

using T = MsgPackType;
using test::KeyText;
using test::ValueText;

std::string Hex(std::string_view hex) { return test::HexBytes(hex); }

// A string element in the shortest format (fixstr up to 31 bytes, str 8 up
// to 255).
std::string Str(std::string_view utf8) {
  // The length has to stay at 255 or below. Above that the cast keeps just its low byte, so a text
  // of 256 bytes would announce a length of 0 and its payload would be read as further elements.
  std::string out;
  if (utf8.size() < 32) {
    // A fixstr keeps its length in the low five bits of the header, hence the limit of 31: "files"
    // gives 0xA0 | 5 = 0xA5. With 32 the OR would set the next bit and turn the header into
    // another format.
    out.push_back(static_cast<char>(0xA0 | utf8.size()));
  } else {
    out.push_back('\xD9');
    out.push_back(static_cast<char>(utf8.size()));
  }
  return out.append(utf8);
}

// Six bytes with the header, A5 and the five letters. It stands for a complete element, so tests
// can use it as a key, as a value or as a whole document.
const std::string kFiles = Str("files");
// The MD5 digests of empty input and of "abc". At 32 characters they are one byte too long for a
// fixstr, so Str() writes them as D9 20 and the text, 34 bytes in all.
constexpr std::string_view kMd5Empty = "d41d8cd98f00b204e9800998ecf8427e";
constexpr std::string_view kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";

// The list of two entries, byte for byte.
const std::string kTwoEntryList = Hex(
    "81"
    "a5 66 69 6c 65 73"
    "82"
    "aa 72 65 61 64 6d 65 2e 74 78 74"
    "d9 20 64 34 31 64 38 63 64 39 38 66 30 30 62 32 30 34 65 39 38 30 30 39 39 38 65 63 66 38 34 "
    "32 37 65"
    "ab 64 6f 63 5c 61 62 63 2e 74 78 74"
    "d9 20 39 30 30 31 35 30 39 38 33 63 64 32 34 66 62 30 64 36 39 36 33 66 37 64 32 38 65 31 37 "
    "66 37 32");

// Why a load was refused: "reserved-type", "invalid-utf8:<byte>",
// "truncated@<offset>", "too-deep@<offset>", "too-many@<offset>",
// "out-of-memory", or "(no error)".
std::string LoadError(std::string_view bytes) {
  MsgPackNode node;
  const MsgPackLoadResult loaded = node.Load(bytes);
  // Success returns before the checks below, which hold for a refused document alone. A test that
  // expects a refusal then sees "(no error)" in the mismatch.
  if (loaded.ok()) return "(no error)";
  // A failed load leaves nothing behind.
  EXPECT_EQ(node.type(), T::kUnknown);
  EXPECT_EQ(node.size(), 0u);
  EXPECT_EQ(node.encoded(), "");
  switch (loaded.error) {
    case MsgPackError::kReservedType:
      return "reserved-type";
    case MsgPackError::kInvalidUtf8:
      // The byte is written in decimal, so 0x80 appears as "invalid-utf8:128". It is the first
      // byte of the broken sequence, not the one that breaks it: C3 28 is reported as 195, the C3.
      return "invalid-utf8:" + std::to_string(loaded.byte);
    case MsgPackError::kTruncated:
      // The offset is where the unfinished element starts, not where the bytes run out. The
      // two-entry list cut to 98 bytes ends in a string whose header is at 65; its text starts at
      // 67 and has 31 of its 32 bytes, and the error says 65.
      return "truncated@" + std::to_string(loaded.offset);
    case MsgPackError::kTooDeep:
      return "too-deep@" + std::to_string(loaded.offset);
    case MsgPackError::kTooManyElements:
      return "too-many@" + std::to_string(loaded.offset);
    case MsgPackError::kOutOfMemory:
      return "out-of-memory";
    case MsgPackError::kNone:
      break;
  }
  // Reached when a result is not ok and still carries kNone or a value without a case above. No
  // test expects "?", so such a result fails whichever test meets it.
  return "?";
}

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// The children of "files" as key and value texts, whatever their types (the
// file list's own rules are format/file_list_reader.h's); a single
// "(no files)" entry when the root has no "files" entry.
Entries ReadList(const MsgPackNode& root) {
  const MsgPackNode* files = root.Find("files");
  // The marker keeps a missing "files" entry apart from one that is present but has no children,
  // which gives an empty list.
  if (files == nullptr) return {{u"(no files)", u""}};
  Entries entries;
  // A scalar has no children, so a "files" that is a string, a number or nil gives an empty list
  // without a check of its type. Entries is a vector rather than a map, so document order and
  // repeated paths survive into the comparison.
  for (const MsgPackNode& entry : files->children()) {
    entries.emplace_back(KeyText(entry), ValueText(entry));
  }
  return entries;
}

TEST(MsgPackFileList, TwoEntryDocumentReadsInOrder) {
  // The parts add up as 1 + 6 for the root and its key, 1 for the inner map, 11 + 34 for the first
  // entry and 12 + 34 for the second. Other tests count on this size when they change or cut the
  // list at a fixed offset.
  ASSERT_EQ(kTwoEntryList.size(), 99u);
  MsgPackNode root;
  EXPECT_EQ(root.type(), T::kUnknown);
  ASSERT_TRUE(root.Load(kTwoEntryList).ok());

  EXPECT_EQ(root.type(), T::kMap);
  // A container shows its header alone; the bytes of its children belong to the children's own
  // encoded().
  EXPECT_EQ(root.encoded(), "\x81");
  const MsgPackNode* files = root.Find("files");
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->type(), T::kMap);
  // The encoded key includes its string header, so it compares with Str()'s output and not with
  // the bare name.
  EXPECT_EQ(files->encoded_key(), kFiles);
  ASSERT_EQ(files->size(), 2u);
  const auto entries = files->children();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key_type(), T::kString);
  EXPECT_EQ(entries[0].key_text(), "readme.txt");
  EXPECT_EQ(entries[0].text(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(entries[1].key_text(), "doc\\abc.txt");
  EXPECT_EQ(entries[1].text(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(entries[1].encoded(), "\xD9\x20" + std::string(kMd5Abc));
  EXPECT_EQ(entries[1].encoded_key(), Str("doc\\abc.txt"));
  // Every reading gives the same text.
  EXPECT_EQ(entries[1].key_text(), "doc\\abc.txt");
  EXPECT_EQ(entries[1].text(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MsgPackFileList, EdgeCases) {
  const std::string md5_empty(kMd5Empty);
  // These are strings and not views because one case below joins the digest to a string with +,
  // which string_view does not offer before C++26.
  const std::string md5_abc(kMd5Abc);
  // A case that expects this has no "files" entry at its root. A case that expects {} has one, but
  // with nothing to list in it.
  const Entries none = {{u"(no files)", u""}};
  struct Case {
    const char* name;
    std::string bytes;
    Entries entries;
  };
  // Plain text still loads, since its first character is a complete element and the rest counts as
  // trailing bytes. The digest stored as bin 8 comes out in capitals because the walker writes
  // binary as uppercase hex. In the wide-format case the str 16 length of 9 is three bytes for the
  // Chinese character and six for "\a.txt".
  const Case cases[] = {
      {"empty file", "", none},
      {"JSON text", R"({"files":{"a":"b"}})", none},
      {"HTML page", "<html><body>404</body></html>", none},
      {"key differing in case", "\x81" + Str("Files") + "\x81" + Str("a") + Str(md5_empty), none},
      {"key with a trailing blank", "\x81" + Str("files ") + "\x80", none},
      {"root is an array", "\x91" + kFiles, none},
      {"root is a string", kFiles, none},
      {"two keys files, the first counts",
       "\x82" + kFiles + "\x81" + Str("a") + Str(md5_empty) + kFiles + "\x81" + Str("b") +
           Str(md5_abc),
       {{u"a", u"d41d8cd98f00b204e9800998ecf8427e"}}},
      {"files map with no pairs", "\x81" + kFiles + "\x80", {}},
      {"digest stored as bin 8",
       "\x81" + kFiles + "\x81" + Str("a") +
           Hex("c4 10 90 01 50 98 3c d2 4f b0 d6 96 3f 7d 28 e1 7f 72"),
       {{u"a", u"900150983CD24FB0D6963F7D28E17F72"}}},
      {"integer key and nil value",
       "\x81" + kFiles + "\x82" + "\x07" + Str(md5_abc) + Str("b") + "\xC0",
       {{u"7", u"900150983cd24fb0d6963f7d28e17f72"}, {u"b", u""}}},
      {"bytes after the root",
       kTwoEntryList + "\xC1\x80trailing" + kTwoEntryList,
       {{u"readme.txt", u"d41d8cd98f00b204e9800998ecf8427e"},
        {u"doc\\abc.txt", u"900150983cd24fb0d6963f7d28e17f72"}}},
      {"other root entries before and after",
       "\x83" + Str("version") + "\x03" + kFiles + "\x81" + Str("x") + Str(md5_abc) +
           Str("files2") + "\x80",
       {{u"x", u"900150983cd24fb0d6963f7d28e17f72"}}},
      {"files is an array",
       "\x81" + kFiles + "\x92" + Str(md5_abc) + "\x01",
       {{u"", u"900150983cd24fb0d6963f7d28e17f72"}, {u"", u"1"}}},
      {"files is a string", "\x81" + kFiles + Str(md5_abc), {}},
      {"files is a number", "\x81" + kFiles + "\x05", {}},
      {"files is nil", "\x81" + kFiles + "\xC0", {}},
      {"the same path twice",
       "\x81" + kFiles + "\x82" + Str("a.txt") + Str(md5_abc) + Str("a.txt") + Str(md5_empty),
       {{u"a.txt", u"900150983cd24fb0d6963f7d28e17f72"},
        {u"a.txt", u"d41d8cd98f00b204e9800998ecf8427e"}}},
      {"wide formats throughout",
       Hex("df 00 00 00 01 db 00 00 00 05 66 69 6c 65 73 de 00 01 da 00 09") + "图\\a.txt" +
           Hex("db 00 00 00 20") + md5_abc,
       {{u"图\\a.txt", u"900150983cd24fb0d6963f7d28e17f72"}}},
      {"value kept exactly as stored",
       "\x81" + kFiles + "\x81" + Str("a") + Str(" D41d8 "),
       {{u"a", u" D41d8 "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgPackNode root;
    // A document of the wrong shape is no load error: all of these load, the empty one included,
    // and the shape shows in what Find() and children() give.
    ASSERT_TRUE(root.Load(c.bytes).ok());
    EXPECT_EQ(ReadList(root), c.entries);
  }

  MsgPackNode json;
  ASSERT_TRUE(json.Load("{\"files\":{}}").ok());
  // '{' is 0x7B, which MessagePack reads as the small integer 123. In the same way the '<' of the
  // page below is 0x3C, or 60.
  EXPECT_EQ(json.type(), T::kInteger);
  EXPECT_EQ(json.non_negative_integer(), 123u);
  EXPECT_EQ(json.encoded(), "{");
  MsgPackNode html;
  ASSERT_TRUE(html.Load("<html>").ok());
  EXPECT_EQ(ValueText(html), u"60");
  MsgPackNode empty;
  // Zero bytes are a success without a root, unlike a document cut short, which is an error.
  // Callers that need a root must look at type() as well as ok().
  ASSERT_TRUE(empty.Load("").ok());
  EXPECT_EQ(empty.type(), T::kUnknown);
  EXPECT_EQ(empty.encoded(), "");
}

TEST(MsgPackFileList, AnyFaultFailsTheWholeLoad) {
  // A reserved byte where the last entry's value begins.
  std::string reserved = kTwoEntryList;
  // The last value takes 34 of the 99 bytes, so its header is at 99 - 34 = 65. The entry before it
  // is well formed, and LoadError() checks that nothing of it stays in the node.
  reserved[65] = '\xC1';
  EXPECT_EQ(LoadError(reserved), "reserved-type");
  // A key that begins with a continuation byte.
  EXPECT_EQ(LoadError("\x81" + kFiles + "\x81" +
                      Str("\x80"
                          "abc") +
                      Str("x")),
            "invalid-utf8:128");
  // The list cut inside its last digest.
  EXPECT_EQ(LoadError(kTwoEntryList.substr(0, 98)),
            "truncated@65");
}

TEST(MsgPackText, EveryFormatAndItsValueText) {
  struct Case {
    const char* hex;
    T type;
    // The text alone does not identify a value: nil, an empty string and an empty binary all give
    // "". That is why the type is listed and checked beside it.
    std::u16string text;
  };
  // Integers appear as signed 64-bit values, so the uint 64 ending in FE reads as -2. Float 32
  // values are shown with up to 7 significant digits and float 64 with up to 15: 12345678 as a
  // float 32 becomes 1.234568E7. Small values switch to an exponent between 0.0001 and 1E-5.
  // Negative zero loses its sign. The string with a zero character needs its explicit length of 3,
  // since a construction from the pointer alone would stop after "a".
  const Case cases[] = {
      {"00", T::kInteger, u"0"},
      {"7f", T::kInteger, u"127"},
      {"e0", T::kInteger, u"-32"},
      {"ff", T::kInteger, u"-1"},
      {"cc ff", T::kInteger, u"255"},
      {"cd ff ff", T::kInteger, u"65535"},
      {"ce ff ff ff ff", T::kInteger, u"4294967295"},
      {"cf 7f ff ff ff ff ff ff ff", T::kInteger, u"9223372036854775807"},
      {"cf ff ff ff ff ff ff ff fe", T::kInteger, u"-2"},
      {"d0 80", T::kInteger, u"-128"},
      {"d1 80 00", T::kInteger, u"-32768"},
      {"d2 80 00 00 00", T::kInteger, u"-2147483648"},
      {"d3 80 00 00 00 00 00 00 00", T::kInteger, u"-9223372036854775808"},
      {"c0", T::kNull, u""},
      {"c2", T::kBoolean, u"false"},
      {"c3", T::kBoolean, u"true"},
      {"ca 3d cc cc cd", T::kFloat32, u"0.1"},
      {"ca 3f 80 00 00", T::kFloat32, u"1"},
      {"ca 4b 3c 61 4e", T::kFloat32, u"1.234568E7"},
      {"ca 38 d1 b7 17", T::kFloat32, u"0.0001"},
      {"ca 7f 7f ff ff", T::kFloat32, u"3.402823E38"},
      {"ca 80 00 00 00", T::kFloat32, u"0"},
      {"ca 7f c0 00 00", T::kFloat32, u"NAN"},
      {"ca ff 80 00 00", T::kFloat32, u"-INF"},
      {"cb 3f b9 99 99 99 99 99 9a", T::kFloat64, u"0.1"},
      {"cb 3f d5 55 55 55 55 55 55", T::kFloat64, u"0.333333333333333"},
      {"cb 42 dc 12 21 83 77 de 40", T::kFloat64, u"123456789012345"},
      {"cb 43 0c 6b f5 26 34 00 00", T::kFloat64, u"1E15"},
      {"cb 44 15 af 1d 78 b5 8c 40", T::kFloat64, u"1E20"},
      {"cb 3f 1a 36 e2 eb 1c 43 2d", T::kFloat64, u"0.0001"},
      {"cb 3e e4 f8 b5 88 e3 68 f1", T::kFloat64, u"1E-5"},
      {"cb 3e 84 21 f5 f4 0d 83 76", T::kFloat64, u"1.5E-7"},
      {"cb 01 ba c9 a7 b3 b7 30 2f", T::kFloat64, u"2.5E-300"},
      {"cb c0 93 4a 00 00 00 00 00", T::kFloat64, u"-1234.5"},
      {"cb 7f f0 00 00 00 00 00 00", T::kFloat64, u"INF"},
      {"a0", T::kString, u""},
      {"a3 61 62 63", T::kString, u"abc"},
      {"d9 00", T::kString, u""},
      {"d9 03 61 62 63", T::kString, u"abc"},
      {"da 00 03 61 62 63", T::kString, u"abc"},
      {"db 00 00 00 03 61 62 63", T::kString, u"abc"},
      {"a3 61 00 62", T::kString, std::u16string(u"a\0b", 3)},
      {"a6 e5 9b be e7 89 87", T::kString, u"图片"},
      {"a4 f0 9f 98 80", T::kString, u"\U0001F600"},
      {"a5 20 41 62 20 20", T::kString, u" Ab  "},
      {"c4 00", T::kBinary, u""},
      {"c4 03 00 ab ff", T::kBinary, u"00ABFF"},
      {"c5 00 01 7f", T::kBinary, u"7F"},
      {"c6 00 00 00 01 0a", T::kBinary, u"0A"},
      {"d4 01 10", T::kExtended, u"{TypeId:1,Data:10}"},
      {"d5 ff 00 01", T::kExtended, u"{TypeId:-1,Data:0001}"},
      {"d6 80 01 02 03 04", T::kExtended, u"{TypeId:-128,Data:01020304}"},
      {"d7 7f 01 02 03 04 05 06 07 08", T::kExtended, u"{TypeId:127,Data:0102030405060708}"},
      {"d8 00 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff", T::kExtended,
       u"{TypeId:0,Data:00112233445566778899AABBCCDDEEFF}"},
      {"c7 00 05", T::kExtended, u"{TypeId:5,Data:}"},
      {"c8 00 01 7f 41", T::kExtended, u"{TypeId:127,Data:41}"},
      {"c9 00 00 00 02 fe 41 42", T::kExtended, u"{TypeId:-2,Data:4142}"},
      {"d6 ff 5a 4a f6 a5", T::kExtended, u"{TypeId:-1,Data:5A4AF6A5}"},  // a timestamp
      {"90", T::kArray, u"[]"},
      {"93 01 a1 61 c0", T::kArray, u"[1,a,]"},
      {"dc 00 02 c3 90", T::kArray, u"[true,[]]"},
      {"dd 00 00 00 01 81 a1 6b a1 76", T::kArray, u"[{k:v}]"},
      {"80", T::kMap, u"{}"},
      {"82 01 02 a1 61 c3", T::kMap, u"{1:2,a:true}"},
      {"de 00 01 c0 c0", T::kMap, u"{:}"},
      {"df 00 00 00 01 c4 01 ab 92 01 ca 3f 80 00 00", T::kMap, u"{AB:[1,1]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string bytes = Hex(c.hex);
    MsgPackNode node;
    ASSERT_TRUE(node.Load(bytes).ok());
    EXPECT_EQ(node.type(), c.type);
    EXPECT_EQ(ValueText(node), c.text);
    // Asked a second time, because reading a value must not change the node.
    EXPECT_EQ(ValueText(node), c.text);
    // A root has no key, so all three key accessors must report none, whatever its type.
    EXPECT_EQ(node.key_type(), T::kUnknown);
    EXPECT_EQ(node.key_text(), "");
    EXPECT_EQ(node.encoded_key(), "");
    // A scalar shows all of its bytes, a container its header.
    if (c.type != T::kArray && c.type != T::kMap) {
      EXPECT_EQ(node.encoded(), bytes);
    }
    // The product decodes strings, and nothing else, as text.
    if (c.type == T::kString) {
      EXPECT_EQ(Utf8ToUtf16Strict(node.text()), c.text);
    } else {
      // An empty text() can therefore mean an empty string or a value that is no string at all;
      // type() tells them apart.
      EXPECT_EQ(node.text(), "");
    }
  }
}

TEST(MsgPackText, KeysOfEveryTypeAndTheirText) {
  struct Case {
    const char* key_hex;
    T key_type;
    std::u16string key_text;
  };
  // A float 32 used as a key is shown with the digits of a double, unlike the same bytes used as a
  // value: 3D CC CC CD is 0.100000001490116 here and 0.1 in the value table. Likewise 12345678
  // keeps all eight digits here.
  const Case cases[] = {
      {"07", T::kInteger, u"7"},
      {"d0 80", T::kInteger, u"-128"},
      {"cf ff ff ff ff ff ff ff ff", T::kInteger, u"-1"},
      {"c3", T::kBoolean, u"true"},
      {"c2", T::kBoolean, u"false"},
      {"c0", T::kNull, u""},
      // Floating-point keys have up to 15 significant digits, float 32 too.
      {"ca 3d cc cc cd", T::kFloat32, u"0.100000001490116"},
      {"ca 4b 3c 61 4e", T::kFloat32, u"12345678"},
      {"cb 3f b9 99 99 99 99 99 9a", T::kFloat64, u"0.1"},
      {"a1 61", T::kString, u"a"},
      {"da 00 03 e5 90 8d", T::kString, u"名"},
      {"c4 02 01 ab", T::kBinary, u"01AB"},
      // Keys that give no key.
      {"91 01", T::kUnknown, u""},
      {"81 01 01", T::kUnknown, u""},
      {"d4 01 00", T::kUnknown, u""},
      {"c7 00 01", T::kUnknown, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_hex);
    // The key of the first of two pairs, so that a key parsed wrongly shows
    // in the second.
    MsgPackNode node;
    ASSERT_TRUE(node.Load("\x82" + Hex(c.key_hex) + Str("v") + Str("k2") + "\x02").ok());
    // A key that is dropped does not take its pair along. With the array 91 01 as key there are
    // still two children, and the first still has its value "v".
    ASSERT_EQ(node.size(), 2u);
    const MsgPackNode& first = node.children()[0];
    const MsgPackNode& second = node.children()[1];
    EXPECT_EQ(first.key_type(), c.key_type);
    EXPECT_EQ(KeyText(first), c.key_text);
    // For a dropped key the bytes are withheld too, so key_type(), encoded_key() and the texts
    // agree that there is none.
    EXPECT_EQ(first.encoded_key(), c.key_type == T::kUnknown ? "" : Hex(c.key_hex));
    // The product's own key text: strings, integers and booleans.
    const bool has_text =
        c.key_type == T::kString || c.key_type == T::kInteger || c.key_type == T::kBoolean;
    // Nil, floating-point and binary keys have a type and bytes but no text here: C4 02 01 AB is
    // "01AB" to the walker and "" to key_text(). Integer keys use the signed view, so the uint 64
    // of all ones is "-1". The repeated call checks that reading the key leaves it unchanged.
    EXPECT_EQ(first.key_text(), has_text ? Utf16ToUtf8(c.key_text) : "");
    EXPECT_EQ(first.key_text(), has_text ? Utf16ToUtf8(c.key_text) : "");
    EXPECT_EQ(first.text(), "v");
    EXPECT_EQ(second.key_text(), "k2");
    EXPECT_EQ(second.non_negative_integer(), 2u);
  }
}

TEST(MsgPackText, ChildrenOfArraysHaveNoKey) {
  MsgPackNode node;
  // An array of the string "a" and the map {b:1}. The key "b" belongs to the map's child, so the
  // map itself, as an array element, has none.
  ASSERT_TRUE(node.Load(Hex("92 a1 61 81 a1 62 01")).ok());
  const auto children = node.children();
  EXPECT_EQ(children[0].key_type(), T::kUnknown);
  EXPECT_EQ(children[0].key_text(), "");
  EXPECT_EQ(children[0].encoded_key(), "");
  EXPECT_EQ(children[1].key_text(), "");
  EXPECT_EQ(children[1].children()[0].key_text(), "b");
}

// The integer value the product reads (a list's "published"), in every
// format; the other values as the walker decodes them from their bytes.
TEST(MsgPackText, TypedValues) {
  struct IntegerCase {
    const char* hex;
    // Empty for a negative integer and for a value that is no integer. Zero is a real value and
    // differs from empty.
    std::optional<uint64_t> value;
  };
  // The sign of the value decides, not the format: D0 7F is a signed format and gives 127, while
  // D0 FF is -1 and gives nothing. The int 64 case is 0x6553F100, or 1700000000. A string "1" and
  // a float 1.0 are not converted.
  const IntegerCase integers[] = {
      {"00", 0},
      {"7f", 127},
      {"e0", std::nullopt},
      {"ff", std::nullopt},
      {"cc ff", 255},
      {"cd ff ff", 65535},
      {"ce ff ff ff ff", 4294967295u},
      {"cf 7f ff ff ff ff ff ff ff", 0x7FFFFFFFFFFFFFFFu},
      // Not negative however the signed view wraps it.
      {"cf ff ff ff ff ff ff ff fe", 0xFFFFFFFFFFFFFFFEu},
      {"d0 7f", 127},
      {"d0 ff", std::nullopt},
      {"d1 01 00", 256},
      {"d1 80 00", std::nullopt},
      {"d2 00 01 00 00", 65536},
      {"d2 ff ff ff ff", std::nullopt},
      {"d3 00 00 00 00 65 53 f1 00", 1700000000},
      {"d3 80 00 00 00 00 00 00 00", std::nullopt},
      // Other types have no integer value.
      {"a1 31", std::nullopt},
      {"ca 3f 80 00 00", std::nullopt},
      {"c3", std::nullopt},
      {"c0", std::nullopt},
      {"91 01", std::nullopt},
  };
  for (const IntegerCase& c : integers) {
    SCOPED_TRACE(c.hex);
    MsgPackNode node;
    ASSERT_TRUE(node.Load(Hex(c.hex)).ok());
    EXPECT_EQ(node.non_negative_integer(), c.value);
  }

  MsgPackNode node;
  // The six elements are the largest uint 64, 1.5, -1234.5, true, the two bytes 00 FF, and an
  // extension of type -2 with the data "AB". Both fractions are exact in binary, so they can be
  // compared with == below.
  ASSERT_TRUE(node.Load(Hex("96 cf ff ff ff ff ff ff ff ff ca 3f c0 00 00 "
                            "cb c0 93 4a 00 00 00 00 00 c3 c4 02 00 ff d5 fe 41 42"))
                  .ok());
  const auto children = node.children();
  ASSERT_EQ(children.size(), 6u);
  std::vector<test::MsgPackScalar> values;
  for (const MsgPackNode& child : children) values.push_back(test::DecodeElement(child.encoded()));
  // All 64 bits set read as -1 because the walker keeps integers signed; non_negative_integer()
  // would give the unsigned value instead.
  EXPECT_EQ(values[0].integer, -1);
  EXPECT_EQ(values[1].floating, 1.5);
  EXPECT_EQ(values[2].floating, -1234.5);
  EXPECT_TRUE(values[3].boolean);
  // The length is given because the first byte is zero and would end a plain C string at once.
  EXPECT_EQ(values[4].bytes, std::string("\x00\xFF", 2));
  EXPECT_EQ(values[5].ext_type, -2);
  EXPECT_EQ(values[5].bytes, "AB");
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].type, children[i].type()) << i;
  // The walker takes exactly one element.
  EXPECT_THROW(test::DecodeElement(Hex("cd 01")), std::logic_error);
  // "a" is complete after two bytes and the third is one too many. Load() ignores bytes after its
  // root, but the walker refuses them, so an encoded() that ran on into the next element would not
  // go unnoticed.
  EXPECT_THROW(test::DecodeElement(Hex("a1 61 62")), std::logic_error);
}

TEST(MsgPackLookup, Find) {
  MsgPackNode map;
  // The values differ from pair to pair, so the number that comes back tells which pair was found.
  // "files" is there twice, with 1 and 3, and the integer key 7 holds 5.
  ASSERT_TRUE(map.Load("\x87" + kFiles + "\x01" + Str("Files") + "\x02" + kFiles +
                                "\x03" + Str("doc\\abc.txt") + "\x04" + "\x07" + "\x05" +
                                Str("[a]") + "\x06" + Str("") + "\x08")
                  .ok());
  const auto value_of = [&](std::string_view name) -> std::u16string {
    const MsgPackNode* item = map.Find(name);
    return item == nullptr ? u"(none)" : ValueText(*item);
  };
  EXPECT_EQ(value_of("files"), u"1");  // the first of two
  EXPECT_EQ(value_of("Files"), u"2");
  EXPECT_EQ(value_of("FILES"), u"(none)");
  EXPECT_EQ(value_of("file"), u"(none)");
  EXPECT_EQ(value_of("files "), u"(none)");
  EXPECT_EQ(value_of("doc\\abc.txt"), u"4");  // not a path
  EXPECT_EQ(value_of("doc"), u"(none)");
  EXPECT_EQ(value_of("7"), u"5");      // by the key's text
  EXPECT_EQ(value_of(""), u"(none)");  // even with an empty key present
  EXPECT_EQ(value_of("[a]"), u"6");    // a key like any other

  // Keys without text are found by no name.
  MsgPackNode untexted;
  // The keys are nil, the float 1.0 and the single byte AB. The names tried below are spellings
  // that one might expect to match them.
  ASSERT_TRUE(untexted.Load(Hex("83 c0 01 ca 3f 80 00 00 02 c4 01 ab 03")).ok());
  for (const std::string_view name : {"1", "1.0", "AB", "ab", "null", "nil"}) {
    EXPECT_EQ(untexted.Find(name), nullptr) << name;
  }
  MsgPackNode chinese;
  // The longer key comes first and begins with the shorter one. Finding 2 shows that a name is
  // compared with the whole key and not with its beginning.
  ASSERT_TRUE(chinese.Load("\x82" + Str("图片\\a.png") + "\x01" + Str("图片") + "\x02").ok());
  ASSERT_NE(chinese.Find("图片"), nullptr);
  EXPECT_EQ(chinese.Find("图片")->non_negative_integer(), 2u);
  EXPECT_EQ(chinese.Find("图"), nullptr);

  MsgPackNode array;
  // The elements are 10, 11 and 12, so the name "10" below also shows that Find() does not look at
  // values.
  ASSERT_TRUE(array.Load(Hex("93 0a 0b 0c")).ok());
  // An array has no names, not even of the form "[n]".
  for (const std::string_view name : {"[0]", "[2]", "10", "files"}) {
    EXPECT_EQ(array.Find(name), nullptr) << name;
  }

  MsgPackNode scalar;
  // The root is the string "files" itself; its text is a value and no key, so the name finds
  // nothing.
  ASSERT_TRUE(scalar.Load(kFiles).ok());
  EXPECT_EQ(scalar.Find("files"), nullptr);
  EXPECT_EQ(scalar.size(), 0u);
  // A node that was never loaded answers like an empty one, so callers need not ask first whether
  // a document was loaded.
  MsgPackNode unloaded;
  EXPECT_EQ(unloaded.Find("files"), nullptr);
  EXPECT_EQ(unloaded.size(), 0u);
  EXPECT_TRUE(unloaded.children().empty());
}

TEST(MsgPackErrors, MalformedDocumentsAreRefusedWithTheirReason) {
  struct Case {
    const char* hex;
    std::string reason;
  };
  const std::string cut0 = "truncated@0";
  // Each announced element needs at least one byte, and the reader holds back those still owed to
  // outer containers. In 92 DC 00 05 and five times 01, five bytes follow the inner header, but
  // its five elements and the sibling after it need six, so the inner array at offset 1 is
  // refused. In 81 A1 61 the key fills the document and leaves no byte for its value, so the key
  // at 1 is reported.
  const Case cases[] = {
      {"c1", "reserved-type"},
      {"92 01 c1", "reserved-type"},
      {"81 c1 01", "reserved-type"},
      {"81 91 c1 01", "reserved-type"},  // inside a key that is dropped
      {"a1 80", "invalid-utf8:128"},
      {"a1 bf", "invalid-utf8:191"},
      {"a3 61 62 85", "invalid-utf8:133"},
      {"a2 c3 28", "invalid-utf8:195"},  // lead byte without continuation
      {"a1 c3", "invalid-utf8:195"},     // cut at the end of the string
      {"a2 e5 9b", "invalid-utf8:229"},
      {"a2 c0 af", "invalid-utf8:192"},  // overlong
      {"a2 c1 bf", "invalid-utf8:193"},
      {"a3 e0 80 af", "invalid-utf8:224"},
      {"a3 ed a0 80", "invalid-utf8:237"},     // surrogate
      {"a4 f4 90 80 80", "invalid-utf8:244"},  // above U+10FFFF
      {"a1 f5", "invalid-utf8:245"},
      {"a1 ff", "invalid-utf8:255"},
      {"81 a1 80 01", "invalid-utf8:128"},  // in a key
      {"cc", cut0},
      {"cd 01", cut0},
      {"cf 00 00 00", cut0},
      {"ca 00 00", cut0},
      {"cb", cut0},
      {"d9", cut0},
      {"d9 05 61 62", cut0},
      {"da 00", cut0},
      {"c4 02 00", cut0},
      {"c7 01", cut0},
      {"c7 01 05", cut0},
      {"d4 01", cut0},
      {"d8 01 00", cut0},
      {"92 01", cut0},
      {"dc 00 03 01 02", cut0},
      {"82 a1 61 01", cut0},
      {"92 01 a3 61", "truncated@2"},
      // The key's payload would fit, but not with its value after it.
      {"81 a1 61", "truncated@1"},
      {"91 91 91", "truncated@2"},
      // Announced sizes far beyond the document are refused before anything
      // is made for them.
      {"dd ff ff ff ff 01 02 03", cut0},
      {"df ff ff ff ff 01 02 03", cut0},
      {"db ff ff ff ff 61", cut0},
      {"c6 ff ff ff ff 00", cut0},
      {"c9 ff ff ff ff 01 00", cut0},
      // Every announced element takes a byte: the inner array would fit on
      // its own, but not together with its sibling.
      {"92 dc 00 05 01 01 01 01 01", "truncated@1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(LoadError(Hex(c.hex)), c.reason);
  }
}

// The limit is 512 containers open at once. The last document here has 1 + 511 + 511 = 1023 of
// them, but the first inner chain is closed before the second opens, so it reaches exactly 512 and
// loads.
TEST(MsgPackErrors, NestingIsBoundedAt512) {
  // The opening bytes are repeated once per level and one nil ends the chain as the innermost
  // value. No closing bytes are needed, since each container announces a single element or pair.
  const auto nested = [](int depth, std::string_view open) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += open;
    return doc + "\xC0";
  };
  MsgPackNode node;
  ASSERT_TRUE(node.Load(nested(512, "\x91")).ok());
  // The innermost nil has an empty text, so nothing stands between the brackets.
  EXPECT_EQ(ValueText(node), std::u16string(512, u'[') + std::u16string(512, u']'));
  // The offset is that of the container which goes too deep: 512 headers of one byte fill 0 to
  // 511, and the 513th is at 512.
  EXPECT_EQ(LoadError(nested(513, "\x91")), "too-deep@512");
  // Map values, and keys, count alike.
  EXPECT_TRUE(node.Load(nested(512, "\x81\xA0")).ok());
  // A level takes two bytes here, the map header and an empty string as its key, so the 513th map
  // starts at 512 * 2 = 1024.
  EXPECT_EQ(LoadError(nested(513, "\x81\xA0")), "too-deep@1024");
  // Maps as keys of maps: 81 81 ... c0 c0 (the innermost pair) c0 ... (the
  // value of every outer pair).
  EXPECT_TRUE(node.Load(std::string(512, '\x81') + std::string(513, '\xC0')).ok());
  // The innermost map needs two nils, for key and value, and each of the 512 around it needs one
  // more for its value, which makes 514.
  EXPECT_EQ(LoadError(std::string(513, '\x81') + std::string(514, '\xC0')),
            "too-deep@512");
  // Depth is what is open at once, not how many containers there are.
  EXPECT_TRUE(node.Load("\x92" + nested(511, "\x91") + nested(511, "\x91")).ok());
}

TEST(MsgPackLoad, LoadReplacesTheContent) {
  MsgPackNode root;
  ASSERT_TRUE(root.Load(kTwoEntryList).ok());
  {
    // The node keeps its own copy of the bytes.
    std::string doc = "\x81" + Str("k") + "\x91\x01";
    // Tests that load a temporary, such as the result of Hex(), and read the node afterwards
    // depend on this copy.
    ASSERT_TRUE(root.Load(doc).ok());
    // The same length keeps the string in its buffer, so the old bytes are overwritten in place. A
    // node that still pointed there would show C1 bytes in the checks below.
    doc.assign(doc.size(), '\xC1');
  }
  EXPECT_EQ(root.Find("files"), nullptr);
  EXPECT_EQ(ValueText(root), u"{k:[1]}");
  EXPECT_EQ(root.children()[0].encoded_key(), Str("k"));

  // A refused document also clears what was loaded before; the earlier tree does not come back.
  // The node can be loaded again right after.
  EXPECT_FALSE(root.Load("\xC1").ok());
  EXPECT_EQ(root.type(), T::kUnknown);
  EXPECT_TRUE(root.children().empty());
  ASSERT_TRUE(root.Load("\x05").ok());
  EXPECT_EQ(ValueText(root), u"5");
  ASSERT_TRUE(root.Load("").ok());
  EXPECT_EQ(root.type(), T::kUnknown);
  EXPECT_EQ(root.encoded(), "");
  ASSERT_TRUE(root.Load(kTwoEntryList).ok());
  // One entry, as in a fresh node: loading replaces the children and does not add to them.
  EXPECT_EQ(root.size(), 1u);
}

// A product of tens of thousands of files, in a map 32.
TEST(MsgPackLoad, LargeListReadsEveryEntryInOrder) {
  // The map 32 header below spells this count by hand as 00 00 EA 60, so the two must change
  // together.
  constexpr int kEntries = 60000;
  const auto path = [](int i) {
    char text[40];
    // The folder repeats after 97 entries but the file number does not, so no path occurs twice:
    // 100 gives bin\module00003\data00100.dat. At 29 characters a path still fits a fixstr.
    std::snprintf(text, sizeof(text), "bin\\module%05d\\data%05d.dat", i % 97, i);
    return std::string(text);
  };
  const auto digest = [](int i) {
    char text[40];
    // Not a real digest, just 32 hex digits that depend on the entry. The products are unsigned
    // and wrap at 32 bits, and the padding fills each half to 16 digits: entry 1 gives
    // 000000009e3779b1 and 0000000000009e3e.
    std::snprintf(text, sizeof(text), "%016x%016x", i * 2654435761u, i * 40503u + 7);
    return std::string(text);
  };
  std::string doc = "\x82" + Str("version") + "\x01" + kFiles + Hex("df 00 00 ea 60");
  for (int i = 0; i < kEntries; ++i) doc += Str(path(i)) + Str(digest(i));

  MsgPackNode root;
  ASSERT_TRUE(root.Load(doc).ok());
  const MsgPackNode* files = root.Find("files");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->size(), static_cast<size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) {
    const MsgPackNode& entry = files->children()[static_cast<size_t>(i)];
    const std::string key = entry.key_text();
    const std::string_view value = entry.text();
    // The first mismatch ends the test. Once the reader is out of step, the entries after it would
    // be wrong too and would bury the one that matters.
    if (key != path(i) || value != digest(i)) {
      FAIL() << "entry " << i << ": " << key << " " << value;
    }
  }
  // The last path has no double, so finding its digest means that the lookup by name reaches the
  // end of the list.
  EXPECT_EQ(files->Find(path(kEntries - 1))->text(), digest(kEntries - 1));
}

}  // namespace
}  // namespace varnelo
