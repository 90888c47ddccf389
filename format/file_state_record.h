// The record of installed files that a completed run keeps beside its list
// (log\files.state): for each file it placed or found in place, what the file
// system said about it (size, last-write time, file ID) and the MD5 text its
// content had. The next run trusts an entry instead of reading the file only
// when the file still looks exactly the same and was not written so close to
// the record that a later change could hide behind an equal time stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnelo {

// What the file system says about one file, taken through one open handle.
struct FileStamp {
  uint64_t size = 0;
  uint64_t last_write = 0;  // FILETIME ticks (100 ns since 1601, UTC)
  uint32_t volume = 0;      // the volume's serial number
  uint64_t file_index = 0;  // the file's ID on that volume
  bool operator==(const FileStamp&) const = default;
};

struct RecordedFile {
  std::string relative_path;  // UTF-8, as the list names it
  FileStamp stamp;
  std::string md5;  // 32 lower-case hexadecimal digits
};

// A file written less than this long before the record (2 s in FILETIME
// ticks, the coarsest time stamp of a common file system) may have changed
// again within the same time stamp after its stamp was taken.
inline constexpr uint64_t kRacyWindowTicks = 2ull * 10'000'000;

// The record's bytes: a header line, one line per file, and a last line with
// the MD5 of everything before it, so that any damage is seen.
std::string FormatFileStateRecord(const std::vector<RecordedFile>& files);

// The files of a record; nullopt for anything that is not a whole, undamaged
// record of this form.
std::optional<std::vector<RecordedFile>> ParseFileStateRecord(std::string_view bytes);

// The record as the next run consults it. Empty, it trusts nothing.
class FileStateLookup {
 public:
  FileStateLookup() = default;
  // `record_written`: when the record was written, in FILETIME ticks.
  FileStateLookup(const std::vector<RecordedFile>& files, uint64_t record_written);

  // The recorded MD5 text of `relative_path` when the file's stamp `now` is
  // the recorded one in every field and its last-write time lies at least
  // kRacyWindowTicks before the record was written; otherwise nullptr (the
  // file has to be read).
  const std::string* TrustedMd5(std::string_view relative_path, const FileStamp& now) const;
  // The size the record gives `relative_path` when it recorded another MD5
  // than `listed_md5`: the file changes, and its new bytes take about as
  // much room. 0 when the record has no such file or the same MD5.
  uint64_t RecordedSizeIfChanged(std::string_view relative_path,
                                 std::string_view listed_md5) const;

  size_t size() const { return files_.size(); }

 private:
  struct Entry {
    FileStamp stamp;
    std::string md5;
  };
  std::unordered_map<std::string, Entry> files_;
  uint64_t record_written_ = 0;
};

}  // namespace varnelo
