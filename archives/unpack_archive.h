// Unpacking one fetched archive with 7-Zip's archive library.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "archives/archive_failures.h"
#include "archives/sevenzip_library.h"
#include "archives/unpack_memory.h"
#include "format/file_state_record.h"
#include "common/md5.h"

namespace varnelo {

struct UnpackOptions {
  // Only the file item of this path (compared as Windows compares file
  // names) is written, to the destination path itself (under its file name,
  // whatever the item's), or under the item's own name when the destination
  // path ends in a backslash; empty: every file item whose path is safe,
  // each under its own path below the destination's folder.
  std::wstring only_item;
  // An item may be at most this large, declared or written.
  uint64_t max_item_bytes = std::numeric_limits<uint64_t>::max();
  // The destination's volume keeps at least this much free space; an item
  // whose declared size does not fit is not begun.
  uint64_t disk_reserve = 0;
  // With `only_item`: the budget the item's unpacking takes its dictionary's
  // share of (unpack_memory.h) before it extracts; null: none.
  MemoryBudget* memory_budget = nullptr;
  // Once a stop is asked, the extraction ends at the library's next report
  // of progress or write (kStopped) and what it wrote is deleted.
  std::stop_token stop{};
};

struct [[nodiscard]] UnpackResult {
  UnpackError error = UnpackError::kNone;
  uint32_t system_error = 0;
  // With `only_item`: the MD5 of that item's file, taken while it was
  // written, when the library wrote it front to back (it may seek, and then
  // the file has to be read again for its digest).
  std::optional<Md5Digest> md5;
  // With `only_item`: the stamp of that item's file as it was closed (its
  // last-write time set through its handle, so that closing does not move
  // it); nullopt when it could not be read there.
  std::optional<FileStamp> stamp;
  bool ok() const { return error == UnpackError::kNone; }
};

// Unpacks the 7z archive at `archive_path` into the folder part of
// `destination_path` (everything up to and including its last backslash),
// creating that folder when needed, and deletes the archive when the library
// reports the extraction done, with `library`, which the caller loaded
// (checked) once for all its archives and keeps loaded until this returns.
// Several calls may run at once with the same library. Items whose paths would leave the folder are skipped. A damaged item's data
// is written as the library gives it: its digest check is where that shows.
// When a bound is hit, the item's partial file is deleted. Never throws.
UnpackResult UnpackArchive(const std::wstring& archive_path, const std::wstring& destination_path,
                           const SevenZipModule& library,
                           const UnpackOptions& options = {}) noexcept;

// The same for an archive held in memory: `archive_bytes` is read in place
// (not copied) and stays untouched; nothing is deleted.
UnpackResult UnpackArchiveFromMemory(std::string_view archive_bytes,
                                     const std::wstring& destination_path,
                                     const SevenZipModule& library,
                                     const UnpackOptions& options = {}) noexcept;

}  // namespace varnelo
