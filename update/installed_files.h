// What a run knows of the installed files without reading them: their stamps
// (size, last-write time, file ID) and the record of them that the last
// completed run kept in the working folder (format/file_state_record.h).
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/md5.h"
#include "format/file_state_record.h"
#include "platform/file_stamp.h"
#include "update/fetching/installed_check.h"
#include "update/list_policy.h"

namespace varnelo {

// Stamps of installed files taken a folder at a time: one listing of a
// folder gives the size, time and ID of all its files, where opening each
// costs a round to the file system (about 0.7 ms a file under Wine, against
// 7 ms for a listing of 500). A name the listing lacks (another spelling, a
// short name), or that is not a plain file there (a folder, a link), is
// opened as StampOfPath does; a folder that does not exist has no files.
// Listings are kept for the run's later entries, up to kMaxListedStamps
// stamps in all. Safe to call from several threads.
class FolderStamps {
 public:
  static constexpr size_t kMaxListedStamps = 1 << 16;

  std::optional<FileStamp> StampOf(const std::wstring& path);

 private:
  struct Listing {
    bool usable = false;  // otherwise every file of the folder is opened
    bool folder_missing = false;
    std::map<std::u16string, FileStamp> files;  // by upper-case name
  };
  const Listing& ListingOf(const std::wstring& folder);  // mutex_ held

  std::mutex mutex_;
  std::map<std::wstring, Listing> folders_;
  size_t listed_stamps_ = 0;
};

// Whether `target`, the installed file of `entry`, already has the listed
// content: trusted from `record` when it says so for the file's present
// stamp, otherwise read for its digest (as fetching/installed_check.h
// judges). A file that cannot be opened or read is not installed. The stamp
// comes from `folders` when given. A stop asked through `stop` ends the
// reading of a large file at once (not installed).
InstalledCheck CheckInstalledFile(const std::wstring& target, const ListEntry& entry,
                                  const FileStateLookup& record,
                                  FolderStamps* folders = nullptr, std::stop_token stop = {});

// The record at `path`, its time the record file's own last-write time.
// Missing, unreadable or damaged, it is empty: every file is read.
FileStateLookup ReadFileStateRecord(const std::wstring& path);

// Writes `files` as the record at `path`: to "<path>.tmp" first, then renamed
// over the old record. Returns 0 or the Windows error of the step that
// failed; the temporary file never stays.
[[nodiscard]] DWORD WriteFileStateRecord(const std::wstring& path,
                                         const std::vector<RecordedFile>& files);

}  // namespace varnelo
