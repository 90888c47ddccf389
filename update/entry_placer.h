// One entry's last steps: its file unpacked beside its target under a
// temporary name (or, in an update, in the staging folder), its digest
// checked against the list, and the file renamed into place (in an update,
// by the switch of every staged file at once: release_switch/).
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "archives/sevenzip_library.h"
#include "archives/unpack_archive.h"
#include "archives/unpack_memory.h"
#include "format/file_state_record.h"
#include "transport/fetched_resource.h"
#include "update/list_policy.h"
#include "update/update_observer.h"

namespace varnelo {

struct EntryPlacerSettings {
  std::wstring install_folder;  // ending in a backslash
  std::wstring work_folder;     // <install folder>\log\ .
  // Set for an update (ending in a backslash, below the work folder): every
  // entry's file is made there as "<index>.new", flushed to the disk once
  // checked, and left for the switch.
  std::wstring staging_folder;
  std::wstring library_folder;  // where the checked 7z.dll is
  // The run's loaded 7z.dll, shared by every unpacking; it outlives them.
  const SevenZipModule* library = nullptr;
  uint64_t disk_reserve = 0;
  // The run's; shared by every unpacking.
  MemoryBudget* memory_budget = nullptr;
  // The run's stop: it ends an unpacking or a digest under way (kCancelled).
  std::stop_token stop{};
};

struct UnpackedEntry {
  std::optional<RunFailure> failure;
  std::wstring file;  // the unpacked file, its digest checked
  // The unpacked file's stamp, taken after its digest; the rename into place
  // keeps it. nullopt when it could not be taken.
  std::optional<FileStamp> stamp;
  // With a failure: the file came from a patch that could not make it, and
  // the entry's own archive may still do (patch_entry.h).
  bool retry_with_archive = false;
};

// Unpacks the item `item_name` of `archive` (in memory, or its file, which
// is deleted once unpacked) to `destination` with the run's library, memory
// budget, reserve and stop; kLibraryUnusable without a library.
[[nodiscard]] UnpackResult UnpackFetchedArchive(const FetchedResource& archive,
                                                const std::wstring& item_name,
                                                const std::wstring& destination,
                                                const EntryPlacerSettings& settings) noexcept;

// The temporary name an entry's file is made under: beside its target, or
// in the working folder where that path would be too long for Windows.
std::wstring TemporaryPathFor(const std::wstring& target, size_t index,
                              const std::wstring& work_folder);

// Where the entry's file is made: in the staging folder when there is one,
// otherwise TemporaryPathFor.
std::wstring MadeFilePathFor(const std::wstring& target, size_t index,
                             const EntryPlacerSettings& settings);

// A made file checked and staged stays for a switch that may come after a
// power cut: its bytes go to the disk now. nullopt outside staging.
[[nodiscard]] std::optional<RunFailure> SettleStagedFile(const std::wstring& file,
                                                         const EntryPlacerSettings& settings);

// Unpacks the entry's file from `archive` (in memory or in its file; a file
// is deleted once unpacked) into the staging folder (see MadeFilePathFor), or
// else into the target's own folder (created when
// missing) under a temporary name, "~Zd" + a part of its own (from `index`)
// + ".tmp", which the start-up sweep of the install folder removes should a
// run be killed; where that path would be too long for Windows, into the
// working folder instead (the same volume). Then checks its digest. An
// archive that cannot be opened or unpacked fails with kUnpack and the
// entry's path; so does one that leaves no file. On failure no temporary
// file stays. The installed file is never touched here. Safe to run for
// several entries at once, each on its own thread; never throws.
UnpackedEntry UnpackAndCheckEntry(const ListEntry& entry, const FetchedResource& archive,
                                  size_t index, const EntryPlacerSettings& settings) noexcept;

// Renames an unpacked file to the entry's place, replacing the installed
// one; one in use is moved aside (force-delete) and the rename tried once
// more. On failure the unpacked file is deleted.
[[nodiscard]] std::optional<RunFailure> PlaceEntry(const ListEntry& entry,
                                                   const std::wstring& unpacked,
                                                   const std::wstring& install_folder);

}  // namespace varnelo
