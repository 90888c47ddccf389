/*
 * Carries out an install or update without a window, from the choice of folder to the exit code.
 * RunUnattended settles the folder by run mode, clears old temporary files, has RunWorkerToItsEnd
 * do the transfer, and then calls CompleteInstallation with the services it was given. The worker
 * reports to an observer on its own thread, which writes progress to the shared log and keeps a
 * failure until the worker has been joined. Each return of RunUnattended goes through end_with, so
 * the log closes with the exit code.
 */
#include "installer/unattended_run.h"

#include <windows.h>

#include <memory>

#include "installer/default_install_folder.h"
#include "installer/install_folder.h"
#include "installer/process_run.h"
#include "installer/run_failures.h"
#include "installer/run_mode.h"
#include "installer/shell_integration.h"
#include "installer/sweep_temp_files.h"
#include "installer/uninstall_entry.h"
#include "installer/user_texts.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// The worker's events on the worker's thread: progress to the log, and the
// failure for the thread that joins the worker.
class UnattendedObserver final : public UpdateObserver {
 public:
  // The log is held by reference and must outlive the observer.
  explicit UnattendedObserver(RunLog& log) : log_(log) {}

  void OnArchiveLibraryReady() override { log_.Write(kFetchingListLine); }
  void OnProxyLookupTimedOut(const HostPort& host) override {
    log_.Write(ProxyLookupTimedOutLine(host));
  }
  void OnProxyRoute(const HostPort& host, const ProxyRoute& route) override {
    log_.Write(ProxyRouteLine(host, route));
  }
  void OnAnswerRefused(const HostPort& host, std::wstring_view resource,
                       const RunFailure& why) override {
    log_.Write(RefusedAnswerLine(host, resource, why));
  }
  void OnRunStarted(int entry_count) override {
    // Kept because OnEntryDone is given only an index; an entry reported before this call would be
    // logged with a count of 0.
    entry_count_ = entry_count;
    log_.Write(ListReadLine(entry_count));
  }
  void OnEntryDone(int index) override { log_.Write(EntryPlacedLine(index, entry_count_)); }
  void OnRunCompleted(int) override { log_.Write(kAllPlacedLine); }
  // Only stored here, without a lock: the other thread reads it after Join, when the worker can no
  // longer write.
  void OnRunFailed(const RunFailure& failure) override { failure_ = failure; }

  // Once the worker has been joined.
  const std::optional<RunFailure>& failure() const { return failure_; }

 private:
  RunLog& log_;
  int entry_count_ = 0;
  std::optional<RunFailure> failure_;
};

}  // namespace

std::optional<RunFailure> RunWorkerToItsEnd(UpdateWorkerSettings settings, RunLog& log) {
  // Declared before the worker, so it is destroyed after it and the worker's reference to it stays
  // valid throughout.
  UnattendedObserver observer(log);
  UpdateWorker worker(std::move(settings), observer);
  // Written before Start, so that it comes ahead of the lines the worker's thread logs.
  log.Write(kCheckingLibraryLine);
  worker.Start();
  worker.Join();
  return observer.failure();
}

// The functions capture `log` by reference, so the returned services must not be used once the log
// is gone.
CompletionServices UnattendedCompletionServices(RunLog& log) {
  CompletionServices services;
  services.create_shortcuts = [&log](const std::wstring& name, const std::wstring& description,
                                     const std::wstring& target) {
    std::optional<ShortcutFailure> failure = CreateShortcuts(name, description, target);
    // A failure is the run's last word (RunUnattended logs it).
    if (!failure) log.Write(ShortcutsCreatedLine(name, target));
    return failure;
  };
  services.is_windows_64bit = IsWindows64Bit;
  // The exit code says the installation is complete: wait for it.
  services.register_component = [&log](const std::wstring& command) {
    // The outcome goes to the log only: a registration that fails does not change the exit code.
    // The wait is given a time limit, so that a hanging command need not hold up the run for good.
    const ProcessRun run = RunAndWait(command, kRegistrationTimeoutMs);
    log.Write(ComponentRegisteredLine(command, ProcessRunText(run)));
  };
  services.record_installation = [&log](const std::wstring& install_folder) {
    // The status is itself the Windows error code, so the text is made from it and not from
    // GetLastError. A missing entry is logged and the installation still counts as done.
    const LSTATUS status = RecordInstallation(install_folder);
    log.Write(status == ERROR_SUCCESS
                  ? EntryWrittenLine(kUninstallKeyPath)
                  : EntryNotWrittenLine(SystemErrorText(static_cast<DWORD>(status))));
  };
  return services;
}

ExitCode RunUnattended(const std::wstring& program_folder, const CommandLine& line,
                       UpdateWorkerSettings runs, const std::wstring& desktop, RunLog& log,
                       const CompletionServices& completion) {
  // `details`: what the text leaves out, for the log alone (empty: none).
  const auto end_with = [&log](ExitCode code, const std::wstring& text,
                               const std::wstring& details = {}) {
    log.Write(text);
    if (!details.empty()) log.Write(details);
    log.Write(ExitCodeLine(static_cast<int>(code)));
    return code;
  };
  const bool install_mode = RunModeOf(program_folder) == RunMode::kInstall;
  // In install mode the program folder is wherever the download was saved.
  SweepTempFiles(program_folder, install_mode ? SweepReach::kFolderOnly : SweepReach::kWholeTree);
  std::wstring install_folder;
  if (install_mode) {
    // The default folder goes through the same judgement as a given one, so it can be refused too.
    const std::u16string given = line.install_folder ? *line.install_folder : DefaultInstallFolder();
    const CommandLineFolder judged = JudgeCommandLineFolder(given, FromWide(desktop));
    if (judged.verdict != CommandLineFolderVerdict::kAccept) {
      return end_with(ExitCode::kFolder, CommandLineFolderText(judged.verdict, given));
    }
    install_folder = ToWide(judged.install_folder);
    log.Write(SilentInstallLine(install_folder));
  } else {
    // An update stays where the program is; a folder on the command line is noted in the log and
    // otherwise ignored.
    install_folder = program_folder;
    log.Write(SilentUpdateLine(install_folder));
    if (line.install_folder) log.Write(kFolderIgnoredLine);
  }
  // Checked for both modes, since an update's folder has not been through JudgeCommandLineFolder.
  if (IsInstallDirTooShort(FromWide(install_folder))) {
    return end_with(ExitCode::kFolder, kFolderTooShortText);
  }
  // This has to come before the worker starts, because temporary files of the new run would match
  // the same names.
  SweepTempFiles(install_folder, SweepReach::kWholeTree);

  runs.install_folder = install_folder;
  // Stays the program folder in install mode too, where it can differ from the folder being
  // filled.
  runs.library_folder = program_folder;
  log.Write(ProxySettingLine(line.proxy));
  const auto end_with_report = [&end_with](const FailureReport& report,
                                           const std::wstring& details = {}) {
    return end_with(report.exit_code, report.text, details);
  };
  // A failed run returns here, before any shortcut, registration or entry is made for files that
  // are not all in place. `runs` is moved from and must not be read afterwards.
  if (const std::optional<RunFailure> failure = RunWorkerToItsEnd(std::move(runs), log)) {
    return end_with_report(ReportFailure(*failure, SystemErrorText(failure->system_error)),
                           FailureDetailLine(*failure));
  }
  // An exception from the finishing steps becomes kUnexpected with a fixed text, and what() goes
  // to the log as a detail line. The files are already in place by then and are not rolled back
  // here.
  try {
    if (const std::optional<ShortcutFailure> failure =
            CompleteInstallation(install_folder, completion)) {
      return end_with_report(ReportFailure(*failure, SystemErrorText(failure->system_error)));
    }
  } catch (const std::exception& e) {
    return end_with(ExitCode::kUnexpected, kUnexpectedFailureText,
                    DetailLine(Utf8ToWide(e.what())));
  }
  return end_with(ExitCode::kSuccess, kInstalledText);
}

}  // namespace varnelo
