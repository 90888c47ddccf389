// What the fetch side hands the run for one entry of the list: the entry is
// installed already, or its archive (or a patch) is fetched, or it failed.
// Platform-free.
#pragma once

#include <optional>

#include "common/memory_budget.h"
#include "format/file_state_record.h"
#include "transport/fetched_resource.h"
#include "update/patch_base.h"
#include "update/update_observer.h"

namespace varnelo {

// What the fetch side found for one entry.
struct FetchedEntry {
  // The installed file already has the listed content: nothing to fetch.
  bool already_installed = false;
  // With already_installed: the installed file's stamp, when it was taken.
  std::optional<FileStamp> installed_stamp;
  // Otherwise the archive, in memory or in the working folder.
  FetchedResource archive;
  // Set when the archive is a patch archive (format/pack_index.h) to apply
  // to the installed file, not the entry's own archive: what the patch
  // starts from and what the check knew of the installed file.
  std::optional<PatchBase> patch;
  // The memory the archive holds, while it is held: lent by the fetch side's
  // budget (FetchAhead::memory_bytes), given back when the entry is done with.
  MemoryLoan memory;
  // The entry cannot be installed; the run ends here.
  std::optional<RunFailure> failure;
};

}  // namespace varnelo
