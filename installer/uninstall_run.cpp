/*
 * Takes an uninstall from its first log line to its exit code. RunUninstall reads the kept list,
 * gives up on a locked folder, asks for consent, has UninstallFrom do the removal and turns the
 * report into a text and a code. A silent run skips the question and the boxes but still logs the
 * texts of the boxes. Each way out logs its exit code before returning.
 */
#include "installer/uninstall_run.h"

#include <windows.h>

#include "installer/user_texts.h"
#include "update/installation_access.h"
#include "update/kept_list.h"

namespace varnelo {
namespace {

// Files that users do not think of as in use: the uninstaller itself.
bool OnlyTheRunningProgram(const std::vector<std::wstring>& renamed_aside) {
  for (const std::wstring& path : renamed_aside) {
    // The whole path is compared, so a VarneloSetup.exe inside a subfolder counts as an ordinary
    // file.
    if (::CompareStringOrdinal(path.c_str(), -1, L"VarneloSetup.exe", -1, TRUE) != CSTR_EQUAL) {
      return false;
    }
  }
  // An empty list also ends here: nothing renamed aside is reported like the uninstaller alone.
  return true;
}

}  // namespace

std::wstring UninstallReportText(const UninstallReport& report) {
  switch (report.outcome) {
    case UninstallOutcome::kNothingInstalled:
      return kNothingToUninstallText;
    case UninstallOutcome::kFilesStayed:
      return FilesStayedText(report.not_removed);
    case UninstallOutcome::kRemoved:
      break;
  }
  return UninstalledText(!OnlyTheRunningProgram(report.renamed_aside),
                         report.folder_with_other_files);
}

ExitCode RunUninstall(const std::wstring& install_folder, bool silent, RunLog& log,
                      UninstallRunServices services) {
  log.Write(UninstallingLine(install_folder));
  // Where nothing is installed there is nothing to agree to.
  const KeptList kept = ReadKeptList(install_folder);
  // With no kept list, the access check and the question are both skipped, yet UninstallFrom still
  // runs and supplies the outcome.
  const bool installed = kept.state != KeptListState::kMissing;
  // An installation made by a program started as administrator: said at
  // once, before the question and before anything is removed.
  if (installed) {
    if (const std::optional<LockedFolder> locked =
            FirstLockedFolder(install_folder, kept.relative_paths)) {
      const std::wstring text = UninstallNeedsAdministratorText(install_folder);
      log.Write(text);
      if (!silent) services.show_message(text);
      log.Write(ExitCodeLine(static_cast<int>(ExitCode::kFolder)));
      return ExitCode::kFolder;
    }
  }
  if (!silent && installed) {
    log.Write(AskedLine(kUninstallQuestion));
    if (!services.confirm(kUninstallQuestion)) {
      log.Write(kAnsweredNoLine);
      log.Write(ExitCodeLine(static_cast<int>(ExitCode::kCancelled)));
      return ExitCode::kCancelled;
    }
  }
  // Replaces any note the caller had set, in this function's own copy of the services. The lambda
  // refers to `log`, which therefore has to outlive the removal.
  services.removal.note = [&log](const std::wstring& step) { log.Write(step); };
  const UninstallReport report = UninstallFrom(install_folder, services.removal);
  const std::wstring text = UninstallReportText(report);
  log.Write(text);
  if (!silent) services.show_message(text);
  // Success also covers files renamed aside and a folder that keeps other files; the text tells of
  // these, the code does not.
  ExitCode code = ExitCode::kSuccess;
  if (report.outcome == UninstallOutcome::kNothingInstalled) code = ExitCode::kNothingToUninstall;
  if (report.outcome == UninstallOutcome::kFilesStayed) code = ExitCode::kDisk;
  log.Write(ExitCodeLine(static_cast<int>(code)));
  return code;
}

}  // namespace varnelo
