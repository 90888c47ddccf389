/*
 * Checks how a signed MessagePack list is split into the bytes its signature covers and the
 * signature itself. Documents are built by hand from a sample signed part, the key and binary
 * header of the signature, and 64 counting bytes. One test expects both parts back as views into
 * the document; the other alters one piece of that layout per row and expects a specific refusal
 * with both views empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "format/signed_list.h"
#include "tests/signed_list_sample.h"

namespace varnelo {
namespace {

using std::string_literals::operator""s;

// Bytes 0, 1, ... 63 as a stand-in signature.
std::string CountingSignature() {
  std::string signature;
  // Appending byte by byte keeps the leading zero byte, which a plain C string would end at.
  for (int i = 0; i < 64; ++i) signature += static_cast<char>(i);
  return signature;
}

// {"files": {"a": "<md5>"}, "published": 1700000000, "signature": ...}, the
// part before "signature".
const std::string kSignedPart = test::kSampleSignedPart;

// {"files": {}}
const std::string kUnsignedList =
    "\x81\xa5"
    "files"
    "\x80"s;

TEST(SignedList, SplitsAtTheSignaturesKey) {
  const std::string signature = CountingSignature();
  const std::string document = kSignedPart + "\xa9signature\xc4\x40"s + signature;
  const SignedListSplit split = SplitSignedList(document);
  ASSERT_EQ(split.form, SignedListForm::kSigned);
  EXPECT_EQ(split.signed_bytes, kSignedPart);
  EXPECT_EQ(split.signature, signature);
  // Views into the document, not copies.
  EXPECT_EQ(split.signed_bytes.data(), document.data());
  // The 12 bytes skipped are the key's one-byte header, the nine letters of "signature" and the
  // two-byte binary header c4 40.
  EXPECT_EQ(split.signature.data(), document.data() + kSignedPart.size() + 12);
}

TEST(SignedList, MalformedDocuments) {
  // 76 bytes in all: 12 of key and headers, then 64 of signature, so substr(0, 75) below loses
  // just the last signature byte.
  const std::string trailer = "\xa9signature\xc4\x40"s + CountingSignature();
  struct Case {
    const char* what;
    std::string document;
    SignedListForm form;
  };
  // The rows also fix which refusal wins: the 8-byte unsigned list starts with 0x81, not 0x83, yet
  // counts as too short; only with the trailer appended is its map header reported.
  const Case cases[] = {
      {"empty", "", SignedListForm::kTooShort},
      {"only the signature", trailer, SignedListForm::kTooShort},
      {"root header and signature only", "\x83"s + trailer, SignedListForm::kTooShort},
      {"unsigned list", kUnsignedList, SignedListForm::kTooShort},
      {"unsigned list with a signature appended", kUnsignedList + trailer,
       SignedListForm::kNotThreeEntryMap},
      {"map 16 of three entries", "\xde\x00\x03"s + kSignedPart.substr(1) + trailer,
       SignedListForm::kNotThreeEntryMap},
      {"byte after the signature", kSignedPart + trailer + "\x00"s,
       SignedListForm::kNoSignatureAtEnd},
      {"one signature byte missing", kSignedPart + trailer.substr(0, 75),
       SignedListForm::kNoSignatureAtEnd},
      {"signature of 63 bytes",
       kSignedPart + "\xa9signature\xc4\x3f"s + CountingSignature().substr(1),
       SignedListForm::kNoSignatureAtEnd},
      {"signature as str 8", kSignedPart + "\xa9signature\xd9\x40"s + CountingSignature(),
       SignedListForm::kNoSignatureAtEnd},
      {"signature as bin 16", kSignedPart + "\xa9signature\xc5\x00\x40"s + CountingSignature(),
       SignedListForm::kNoSignatureAtEnd},
      {"key in another case", kSignedPart + "\xa9Signature\xc4\x40"s + CountingSignature(),
       SignedListForm::kNoSignatureAtEnd},
      {"key as str 8", kSignedPart + "\xd9\x09signature\xc4\x40"s + CountingSignature(),
       SignedListForm::kNoSignatureAtEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignedListSplit split = SplitSignedList(c.document);
    EXPECT_EQ(split.form, c.form);
    EXPECT_TRUE(split.signed_bytes.empty());
    EXPECT_TRUE(split.signature.empty());
  }
}

}  // namespace
}  // namespace varnelo
