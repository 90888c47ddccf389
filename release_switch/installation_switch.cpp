#include "release_switch/installation_switch.h"

#include <utility>

#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// A journal is a line per changed file; this bounds what a start reads.
constexpr uint64_t kMaxJournalBytes = 64ull << 20;

// Deletes the set-aside old files of a complete switch. One that cannot go
// (a program still running from it) is deleted at the next restart where
// Windows lets this process ask for that (an administrator's), and otherwise
// by the next run, which empties the working folder first.
void DeleteSetAside(const std::wstring& install_folder, const SwitchJournal& journal) {
  for (const SwitchStep& step : journal.steps) {
    const std::wstring aside = install_folder + Utf8ToWide(step.aside);
    if (!::DeleteFileW(aside.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      ::MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
  }
}

// Ends a switch that came out whole: the journal goes, and after a switch the
// old files with it.
InstallationSwitch Conclude(const std::wstring& install_folder, const SwitchJournal& journal,
                            SwitchOutcome outcome) {
  InstallationSwitch result{std::move(outcome)};
  if (result.outcome.end == SwitchEnd::kStuck) return result;  // the journal must stay
  const std::wstring journal_path = install_folder + Utf8ToWide(kSwitchJournalPath);
  if (!::DeleteFileW(journal_path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    result.journal_error = LastErrorAfterFailure();
    return result;
  }
  if (result.outcome.end == SwitchEnd::kSwitched) DeleteSetAside(install_folder, journal);
  return result;
}

}  // namespace

InstallFolderFiles::InstallFolderFiles(std::wstring install_folder,
                                       std::function<void()> after_rename)
    : install_folder_(std::move(install_folder)), after_rename_(std::move(after_rename)) {}

std::wstring InstallFolderFiles::FullPath(const std::string& relative) const {
  return install_folder_ + Utf8ToWide(relative);
}

bool InstallFolderFiles::Exists(const std::string& path) {
  return ::GetFileAttributesW(FullPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint32_t InstallFolderFiles::Rename(const std::string& from, const std::string& to) {
  const std::wstring target = FullPath(to);
  // A file of a new folder: the folder first. Its failure shows in the rename.
  static_cast<void>(CreateFolderTree(FolderOfPath(target)));
  const uint32_t error = ::MoveFileExW(FullPath(from).c_str(), target.c_str(),
                                      MOVEFILE_WRITE_THROUGH)
                             ? 0
                             : LastErrorAfterFailure();
  if (after_rename_) after_rename_();
  return error;
}

InstallationSwitch SwitchInstallation(const std::wstring& install_folder,
                                      const SwitchJournal& journal,
                                      std::function<void()> after_rename) {
  InstallationSwitch result;
  const std::wstring journal_path = install_folder + Utf8ToWide(kSwitchJournalPath);
  if (const DWORD error = ReplaceFileContent(journal_path, WriteSwitchJournal(journal)); error != 0) {
    result.outcome.end = SwitchEnd::kUndone;  // nothing was renamed
    result.journal_error = error;
    return result;
  }
  InstallFolderFiles files(install_folder, std::move(after_rename));
  return Conclude(install_folder, journal, RunSwitch(journal, files));
}

std::optional<CutSwitch> FinishCutSwitch(const std::wstring& install_folder) {
  const std::wstring journal_path = install_folder + Utf8ToWide(kSwitchJournalPath);
  if (::GetFileAttributesW(journal_path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  CutSwitch cut;
  std::string text;
  if (const DWORD error = ReadWholeFile(journal_path, kMaxJournalBytes, text); error != 0) {
    cut.read_error = error;
    return cut;
  }
  JournalReading reading = ReadSwitchJournal(text);
  if (!reading.journal) {
    cut.unreadable = reading.problem;
    return cut;
  }
  InstallFolderFiles files(install_folder);
  cut.finished = Conclude(install_folder, *reading.journal, FinishSwitch(*reading.journal, files));
  return cut;
}

}  // namespace varnelo
