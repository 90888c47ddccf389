/*
 * Writes the file list in MessagePack and works out the publication time that goes into a signed
 * one. Both encoders lay out the entries through WriteFiles, in the order given.
 * PublishedTimeOfList reads the time back through ParseFileList, and NextPublishedTime takes such
 * a value as `previous`.
 */
#include "format/file_list.h"

#include "common/msgpack_writer.h"
#include "format/file_list_reader.h"

namespace varnelo {

namespace {

constexpr std::string_view kPublishedKey = "published";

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
  // The third pair is announced but not written, so these bytes are an incomplete map until the
  // signature's pair follows them.
  writer.MapHeader(3);
  WriteFiles(writer, entries);
  writer.String(kPublishedKey);
  writer.UnsignedInteger(published);
  return writer.Bytes();
}

std::optional<uint64_t> PublishedTimeOfList(std::string_view document) {
  const ParsedFileList list = ParseFileList(document);
  if (!list.ok() || !list.is_signed) return std::nullopt;
  return list.published;
}

std::optional<uint64_t> NextPublishedTime(int64_t now, std::optional<uint64_t> previous) {
  const uint64_t clock = now > 0 ? static_cast<uint64_t>(now) : 0;
  // With `previous` at 1000, a clock at 1005 gives 1005, while a clock at 1000 or 990 gives 1001.
  if (!previous || clock > *previous) return clock;
  if (*previous >= kLatestPublishedTime) return std::nullopt;
  return *previous + 1;
}

}  // namespace varnelo
