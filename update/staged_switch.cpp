/*
 * Moves a staged release into the installation folder under a journal, and settles a switch that
 * was cut short earlier. SwitchStagedRelease gathers the staged files, the files to drop and the
 * list, has a journal planned from them and hands it to SwitchInstallation; FailureOf turns the
 * outcome into a run failure. The journal on disk links one run to the next: while it exists,
 * WorkFilesToKeep also names what the switch still needs, and FinishEarlierSwitch acts on it or
 * deletes it when it is unreadable.
 */
#include "update/staged_switch.h"

#include "format/repository_contract.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "release_switch/installation_switch.h"

namespace varnelo {
namespace {

std::wstring JournalPathOf(const std::wstring& install_folder) {
  // No separator is added, so install_folder must already end with one.
  return install_folder + AsciiToWide(kSwitchJournalPath);
}

// The system's error for a step the switch could not take: a file in use, a
// file gone from staging.
RunFailure SwitchFailure(RunError error, const std::string& path, uint32_t system_error) {
  return Failure(error, Utf8ToWide(path), {}, system_error);
}

std::optional<RunFailure> FailureOf(const InstallationSwitch& result,
                                    const std::wstring& install_folder) {
  const SwitchOutcome& outcome = result.outcome;
  switch (outcome.end) {
    case SwitchEnd::kSwitched:
      break;
    case SwitchEnd::kUndone:
      if (outcome.failed_path.empty()) {
        // Nothing was renamed: the journal could not be written.
        return Failure(RunError::kLocalFile, JournalPathOf(install_folder), {},
                       result.journal_error);
      }
      return SwitchFailure(RunError::kMove, outcome.failed_path, outcome.error);
    case SwitchEnd::kStuck:
      return SwitchFailure(RunError::kSwitchUnfinished, outcome.stuck_path, outcome.stuck_error);
  }
  // Switched, but the journal stays: the next start finds every step done.
  return std::nullopt;
}

}  // namespace

std::wstring StagingFolderOf(const std::wstring& install_folder) {
  return install_folder + AsciiToWide(kStagingFolderPath);
}

StagedFile StagedFileOf(const ListEntry& entry, const std::wstring& made_file,
                        const std::wstring& install_folder) {
  // Cuts the folder off by length without comparing, so made_file must lie below install_folder:
  // with "C:\App\", "C:\App\w\1.tmp" becomes "w\1.tmp".
  return {WideToUtf8(entry.relative_path), WideToUtf8(made_file.substr(install_folder.size()))};
}

std::vector<std::wstring> WorkFilesToKeep(const std::wstring& work_folder,
                                          std::vector<std::wstring> kept) {
  const std::wstring journal = FileNameOfPath(AsciiToWide(kSwitchJournalPath));
  // Without a journal no switch is pending and the caller's names are enough. With one, deleting
  // the staged files or the new list would leave FinishEarlierSwitch nothing to rename.
  if (FileExists(work_folder + journal)) {
    kept.push_back(journal);
    kept.push_back(L"staging");
    kept.push_back(AsciiToWide(contract::kTempListName));  // the list's new bytes
  }
  return kept;
}

std::optional<RunFailure> FinishEarlierSwitch(const std::wstring& install_folder) {
  const std::optional<CutSwitch> cut = FinishCutSwitch(install_folder);
  if (!cut) return std::nullopt;
  const std::wstring journal = JournalPathOf(install_folder);
  if (cut->unreadable) {
    // Written whole or not at all (it replaces its file at once), a journal
    // that does not read was damaged since: it cannot say which file is
    // where, and the run's checks find every file that is not as listed.
    if (!::DeleteFileW(journal.c_str())) {
      return Failure(RunError::kLocalFile, journal, {}, ::GetLastError());
    }
    return std::nullopt;
  }
  // The journal is left in place here, so a later run can try again.
  if (!cut->finished) return Failure(RunError::kSwitchUnfinished, journal, {}, cut->read_error);
  // Only kStuck fails here; kUndone goes on to the journal check just like kSwitched.
  if (cut->finished->outcome.end == SwitchEnd::kStuck) {
    return SwitchFailure(RunError::kSwitchUnfinished, cut->finished->outcome.stuck_path,
                         cut->finished->outcome.stuck_error);
  }
  // Unlike FailureOf, which lets a switched release pass with its journal left behind, this
  // reports a journal error.
  if (cut->finished->journal_error != 0) {
    return Failure(RunError::kLocalFile, journal, {}, cut->finished->journal_error);
  }
  return std::nullopt;
}

std::optional<RunFailure> CheckStagingRoom(const std::vector<ListEntry>& entries,
                                           const FileStateLookup& record,
                                           const std::wstring& install_folder, uint64_t reserve) {
  uint64_t staging = 0;
  for (const ListEntry& entry : entries) {
    staging += record.RecordedSizeIfChanged(WideToUtf8(entry.relative_path),
                                            WideToUtf8(entry.expected_md5));
  }
  const std::optional<uint64_t> free = FreeDiskBytes(install_folder);
  // Unknown free space passes. Comparing with the reserve first keeps the unsigned subtraction
  // from wrapping: with 10 free and a reserve of 4, staging 6 passes and 7 fails, while 3 free
  // fails at once.
  if (!free || (*free >= reserve && *free - reserve >= staging)) return std::nullopt;
  return Failure(RunError::kDiskReserve, install_folder);
}

std::optional<RunFailure> SwitchStagedRelease(const std::wstring& install_folder,
                                              const std::vector<StagedFile>& staged,
                                              const std::vector<std::wstring>& kept_paths,
                                              const std::vector<ListEntry>& entries,
                                              const std::function<void()>& after_rename) {
  UpdateSwitchFiles files;
  files.staged = staged;
  std::vector<std::string> old_paths, new_paths;
  old_paths.reserve(kept_paths.size());
  for (const std::wstring& path : kept_paths) old_paths.push_back(WideToUtf8(path));
  new_paths.reserve(entries.size());
  for (const ListEntry& entry : entries) new_paths.push_back(WideToUtf8(entry.relative_path));
  // Only files go: a name that has become a folder holds the new release.
  for (std::string& path : DroppedPaths(old_paths, new_paths)) {
    const DWORD attributes = ::GetFileAttributesW((install_folder + Utf8ToWide(path)).c_str());
    // A dropped path already absent from the disk is left out too, so it adds nothing to the plan.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      files.dropped.push_back(std::move(path));
    }
  }
  // The list's two paths get the work folder in front because the plan's paths start at
  // install_folder.
  const std::string work = std::string(contract::kWorkFolderName) + "\\";
  files.list = {work + std::string(contract::kKeptListName),
                work + std::string(contract::kTempListName)};

  // Counts folders as existing too, unlike the filter above, and looks at the disk as it is before
  // this switch renames anything.
  const auto exists = [&install_folder](const std::string& path) {
    return ::GetFileAttributesW((install_folder + Utf8ToWide(path)).c_str()) !=
           INVALID_FILE_ATTRIBUTES;
  };
  const SwitchJournal journal = PlanUpdateSwitch(files, kStagingFolderPath, exists);
  return FailureOf(SwitchInstallation(install_folder, journal, after_rename), install_folder);
}

}  // namespace varnelo
