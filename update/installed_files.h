// What a run knows of the installed files without reading them: their stamps
// (size, last-write time, file ID) and the record of them that the last
// completed run kept in the working folder (common/file_state_record.h).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file_state_record.h"
#include "update/list_policy.h"

namespace varnelo {

// The stamp of the file (not a folder) at `path`, through one handle that
// reads only attributes and shares everything; nullopt when there is no such
// file or it cannot be opened.
std::optional<FileStamp> StampOfPath(const std::wstring& path);

struct InstalledCheck {
  // The installed file has the entry's listed content.
  bool installed = false;
  // With `installed`: its stamp, taken before its content was judged, so a
  // change after it shows as another stamp.
  std::optional<FileStamp> stamp;
};

// Whether `target`, the installed file of `entry`, already has the listed
// content: trusted from `record` when it says so for the file's present
// stamp, otherwise read for its digest. A file that cannot be opened or read
// is not installed.
InstalledCheck CheckInstalledFile(const std::wstring& target, const ListEntry& entry,
                                  const FileStateLookup& record);

// The record at `path`, its time the record file's own last-write time.
// Missing, unreadable or damaged, it is empty: every file is read.
FileStateLookup ReadFileStateRecord(const std::wstring& path);

// Writes `files` as the record at `path`: to "<path>.tmp" first, then renamed
// over the old record. Returns 0 or the Windows error of the step that
// failed; the temporary file never stays.
[[nodiscard]] DWORD WriteFileStateRecord(const std::wstring& path,
                                         const std::vector<RecordedFile>& files);

}  // namespace varnelo
