// An update's files made in staging and switched in at once: the old
// release or the new one is installed, never a mix of the two.
//
// An update (a run into a folder that holds an installation) makes every
// changed file in <install>\log\staging\ first, touching no installed file;
// a failure or a stop there changes nothing installed, and the staging goes
// with the rest of the working folder. Only when every file is staged does
// the switch rename them in (release_switch/), with the kept list last. A
// switch cut short is finished, or undone, at the next start (main.cpp) and
// by the next run before anything else.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/file_state_record.h"
#include "release_switch/update_switch_plan.h"
#include "update/list_policy.h"
#include "update/update_observer.h"

namespace varnelo {

// The staging folder of an install folder (both ending in a backslash).
[[nodiscard]] std::wstring StagingFolderOf(const std::wstring& install_folder);

// The entry's file made at `made_file`, below the install folder, as the
// switch names it.
[[nodiscard]] StagedFile StagedFileOf(const ListEntry& entry, const std::wstring& made_file,
                                      const std::wstring& install_folder);

// The names in the working folder that a clean-up must keep besides
// `kept`: while a switch's journal is there, the journal, the staging folder
// and the new list, which hold the only copy of some files of one release.
[[nodiscard]] std::vector<std::wstring> WorkFilesToKeep(const std::wstring& work_folder,
                                                        std::vector<std::wstring> kept);

// A run's first step: a switch that an earlier run left (cut short, or one
// that could not go back) is finished or undone now. A journal that cannot
// be read is removed: the run then checks every file against its list and
// makes whatever is not as listed. A switch that cannot be brought to an
// end (a file held open by another program) is the run's failure
// (kSwitchUnfinished), and the journal stays for the next try.
[[nodiscard]] std::optional<RunFailure> FinishEarlierSwitch(const std::wstring& install_folder);

// What the staging of an update will take on the install folder's volume,
// estimated before the first archive from the record of installed files:
// the recorded size of each file whose listed digest is another. A volume
// without that much room above `reserve` fails the run (kDiskReserve) before
// anything is fetched; the unpacking's own check still guards every byte.
[[nodiscard]] std::optional<RunFailure> CheckStagingRoom(const std::vector<ListEntry>& entries,
                                                         const FileStateLookup& record,
                                                         const std::wstring& install_folder,
                                                         uint64_t reserve);

// Switches the staged files, the files that `kept_paths` (the installed
// release's list) names and `entries` no longer does, and the new list
// (`temp_list`, in the working folder) in at once. Undone, the old release
// is whole again and the failure names the file that could not be switched
// (kMove); stuck, kSwitchUnfinished. `after_rename` as
// InstallFolderFiles's.
[[nodiscard]] std::optional<RunFailure> SwitchStagedRelease(
    const std::wstring& install_folder, const std::vector<StagedFile>& staged,
    const std::vector<std::wstring>& kept_paths, const std::vector<ListEntry>& entries,
    const std::function<void()>& after_rename);

}  // namespace varnelo
