// The publisher's memory of the archives it made, kept in the repository
// beside (not inside) the served folder, so that a republication recompresses
// only files whose content changed.
//
// Text, one archive a line: remote name, MD5 text of the file it holds, and
// the archive's size and modification time when it was made, separated by tabs.
// An archive is reused only while its size and time still match: one replaced
// or touched by anyone else is made again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace varnelo::publish {

struct ArchiveRecord {
  std::string md5_text;
  uint64_t archive_size = 0;
  int64_t archive_mtime_ns = 0;

  bool operator==(const ArchiveRecord&) const = default;
};

// By remote name.
using PublishState = std::map<std::string, ArchiveRecord>;

std::string FormatState(const PublishState& state);

// Lines that do not read as a record, and a whole file of another format, are
// dropped: their archives are then simply made again.
PublishState ParseState(std::string_view text);

}  // namespace varnelo::publish
