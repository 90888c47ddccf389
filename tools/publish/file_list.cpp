/*
 * Writes the unsigned list front to back; a map header announces its pair count, so exactly that
 * many key and value pairs must follow.
 */
#include "tools/publish/file_list.h"

#include "tools/publish/msgpack_writer.h"

namespace varnelo::publish {

std::string EncodeFileList(const std::vector<ListEntry>& entries) {
  MsgPackWriter writer;
  writer.MapHeader(1);
  writer.String("files");
  writer.MapHeader(entries.size());
  for (const ListEntry& entry : entries) {
    writer.String(entry.relative_path);
    writer.String(entry.md5_text);
  }
  return writer.Bytes();
}

}  // namespace varnelo::publish
