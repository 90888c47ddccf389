// The journal of an update: which installed files its switch replaces, adds
// and removes, and where each one's new and old bytes wait meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "release_switch/switch_journal.h"

namespace varnelo {

// A file of the new release made in staging, its digest checked.
struct StagedFile {
  std::string target;  // relative to the install folder, as the list names it
  std::string staged;  // relative to the install folder
};

struct UpdateSwitchFiles {
  // In list order.
  std::vector<StagedFile> staged;
  // What the installation listed before and the new list no longer names.
  std::vector<std::string> dropped;
  // The new list, staged like a file, and where the installation keeps it:
  // its step comes last, so a kept list in place always names files in place.
  StagedFile list;
};

// Where the old bytes of the step at `index` go while the switch runs: a
// name below `staging_folder` (relative, ending in a backslash) that no file
// holds now. A set-aside file of an earlier update that is still in use
// (a running program cannot be deleted) keeps its name; the next one is
// taken then.
[[nodiscard]] std::string AsideNameFor(std::string_view staging_folder, size_t index,
                                       const std::function<bool(const std::string&)>& exists);

// The journal: every staged file, then every dropped file that is there,
// then the list. `exists` says whether a path relative to the install folder
// holds a file now; it decides each step's `replaces`.
[[nodiscard]] SwitchJournal PlanUpdateSwitch(
    const UpdateSwitchFiles& files, std::string_view staging_folder,
    const std::function<bool(const std::string&)>& exists);

// The paths of `old_paths` that `new_paths` does not name, letter case
// ignored as Windows ignores it: a file only spelt differently by the new
// list is the same file, and is never removed. Both in UTF-8.
[[nodiscard]] std::vector<std::string> DroppedPaths(const std::vector<std::string>& old_paths,
                                                    const std::vector<std::string>& new_paths);

}  // namespace varnelo
