// One entry's last steps: its archive unpacked into a folder of its own, the
// file's digest checked against the list, and the file moved into place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/file_state_record.h"
#include "platform/sevenzip_library.h"
#include "update/list_policy.h"
#include "update/update_observer.h"

namespace varnelo {

struct EntryPlacerSettings {
  std::wstring install_folder;  // ending in a backslash
  std::wstring work_folder;     // <install folder>\log\ .
  std::wstring library_folder;  // where the checked 7z.dll is
  // The run's loaded 7z.dll, shared by every unpacking; it outlives them.
  const SevenZipModule* library = nullptr;
  uint64_t disk_reserve = 0;
};

struct UnpackedEntry {
  std::optional<RunFailure> failure;
  std::wstring file;  // the unpacked file, its digest checked
  // The unpacked file's stamp, taken after its digest; a move within the
  // volume keeps it. nullopt when it could not be taken.
  std::optional<FileStamp> stamp;
};

// Unpacks the entry's file from `archive` into "unpack-<index>" below the
// working folder and checks its digest. An archive that cannot be opened or
// unpacked fails with kUnpack and the entry's path; so does one that leaves
// no file. The installed file is never touched here. Safe to run for several
// entries at once, each on its own thread; never throws.
UnpackedEntry UnpackAndCheckEntry(const ListEntry& entry, const std::wstring& archive,
                                  size_t index, const EntryPlacerSettings& settings) noexcept;

// Moves an unpacked file to the entry's place, replacing the installed one;
// one in use is moved aside (force-delete) and the move tried once more.
[[nodiscard]] std::optional<RunFailure> PlaceEntry(const ListEntry& entry,
                                                   const std::wstring& unpacked,
                                                   const std::wstring& install_folder);

}  // namespace varnelo
