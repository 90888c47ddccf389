// The file list as the installer reads it: a MessagePack map whose entry
// "files" maps each relative path (UTF-8, backslash-separated) to the MD5 text
// of the file's content, in the order in which the installer processes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnelo::publish {

// The relative path whose remote name the list is served under.
inline constexpr std::string_view kFileListPath = "log\\files.msgpack";

struct ListEntry {
  std::string relative_path;  // UTF-8, components joined by backslashes
  std::string md5_text;       // 32 lower-case hexadecimal digits
};

// The whole document: a map of one pair, "files" -> the entries in the given
// order.
std::string EncodeFileList(const std::vector<ListEntry>& entries);

}  // namespace varnelo::publish
