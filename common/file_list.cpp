/*
 * Writes the file list as a MessagePack map, plain or as the part to be signed, and reads the
 * publishing time back from a signed list. The reader looks only at the end of the signed bytes
 * and never walks the files, so "published" must stay the last entry written there.
 * NextPublishedTime picks a time that is later than the previous one.
 */
#include "common/file_list.h"

#include <limits>

#include "common/msgpack_writer.h"
#include "common/signed_list.h"

namespace varnelo {

namespace {

constexpr std::string_view kPublishedKey = "published";
// The same key as MessagePack writes it: fixstr of 9 bytes.
constexpr std::string_view kPublishedKeyBytes = "\xA9published";

void WriteFiles(MsgPackWriter& writer, const std::vector<ListEntryToWrite>& entries) {
  writer.String("files");
  writer.MapHeader(entries.size());
  for (const ListEntryToWrite& entry : entries) {
    writer.String(entry.relative_path);
    writer.String(entry.md5_text);
  }
}

}  // namespace

std::string EncodeFileList(const std::vector<ListEntryToWrite>& entries) {
  MsgPackWriter writer;
  writer.MapHeader(1);
  WriteFiles(writer, entries);
  return writer.Bytes();
}

std::string EncodeSignedListPart(const std::vector<ListEntryToWrite>& entries, uint64_t published) {
  MsgPackWriter writer;
  // The header announces three entries but only two follow, so these bytes become a complete map
  // only once a third is appended.
  writer.MapHeader(3);
  WriteFiles(writer, entries);
  writer.String(kPublishedKey);
  writer.UnsignedInteger(published);
  return writer.Bytes();
}

std::optional<uint64_t> PublishedTimeOfList(std::string_view document) {
  const SignedListSplit split = SplitSignedList(document);
  if (split.form != SignedListForm::kSigned) return std::nullopt;
  const std::string_view body = split.signed_bytes;
  // fixstr "published", then the integer's header byte and its big-endian
  // bytes. A header byte is never a byte of the key, so at most one width
  // fits.
  const std::string_view key = kPublishedKeyBytes;
  struct Form {
    unsigned char header;  // 0: positive fixint, the header is the value
    size_t width;
  };
  // Tries each width from the end: 300 stored as CD 01 2C matches the form of width 2, with a tail
  // of 10 + 1 + 2 = 13 bytes.
  for (const Form form : {Form{0, 0}, Form{0xCC, 1}, Form{0xCD, 2}, Form{0xCE, 4}, Form{0xCF, 8}}) {
    const size_t length = key.size() + 1 + form.width;
    // Without this check the subtraction below would wrap around for a short body.
    if (body.size() < length) continue;
    const std::string_view tail = body.substr(body.size() - length);
    if (tail.substr(0, key.size()) != key) continue;
    const auto header = static_cast<unsigned char>(tail[key.size()]);
    if (form.header == 0) {
      if (header <= 0x7F) return header;
      continue;
    }
    if (header != form.header) continue;
    uint64_t value = 0;
    for (const char byte : tail.substr(key.size() + 1)) {
      value = (value << 8) | static_cast<unsigned char>(byte);
    }
    return value;
  }
  return std::nullopt;
}

std::optional<uint64_t> NextPublishedTime(int64_t now, std::optional<uint64_t> previous) {
  constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t clock = now > 0 ? static_cast<uint64_t>(now) : 0;
  // With a clock at 100 and a previous time of 105 the result is 106, so a clock set back does not
  // make the time go backwards.
  if (!previous || clock > *previous) return clock;
  // The result stays within int64_t; at its maximum there is no later time to give.
  if (*previous >= kLargest) return std::nullopt;
  return *previous + 1;
}

}  // namespace varnelo
