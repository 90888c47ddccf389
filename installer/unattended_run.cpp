#include "installer/unattended_run.h"

#include <windows.h>

#include <memory>

#include "common/errors.h"
#include "common/repository_contract.h"
#include "installer/install_folder.h"
#include "installer/process_run.h"
#include "installer/run_messages.h"
#include "installer/run_mode.h"
#include "installer/shell_integration.h"
#include "installer/sweep_temp_files.h"
#include "installer/uninstall_entry.h"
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
  explicit UnattendedObserver(RunLog& log) : log_(log) {}

  void OnRunStarted(int entry_count) override {
    entry_count_ = entry_count;
    log_.Write(L"列表已读取，共 " + std::to_wstring(entry_count) + L" 个文件");
  }
  void OnEntryDone(int index) override {
    log_.Write(L"文件已就位 " + std::to_wstring(index + 1) + L"/" + std::to_wstring(entry_count_));
  }
  void OnRunCompleted(int) override { log_.Write(L"全部文件已就位，列表已保存"); }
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
  UnattendedObserver observer(log);
  UpdateWorker worker(std::move(settings), observer);
  log.Write(L"检查 7z.dll");
  if (std::optional<RunFailure> failure = worker.PrepareArchiveLibrary()) return failure;
  log.Write(L"开始下载列表");
  worker.Start();
  worker.Join();
  return observer.failure();
}

CompletionServices UnattendedCompletionServices(RunLog& log) {
  CompletionServices services;
  services.create_shortcuts = [&log](const std::wstring& name, const std::wstring& description,
                                     const std::wstring& target) {
    CreateShortcuts(name, description, target);
    log.Write(L"已创建快捷方式 " + name + L" -> " + target);
  };
  services.is_windows_64bit = IsWindows64Bit;
  // The exit code says the installation is complete: wait for it.
  services.register_component = [&log](const std::wstring& command) {
    const ProcessRun run = RunAndWait(command, kRegistrationTimeoutMs);
    log.Write(L"注册组件: " + command + L"，" + ProcessRunText(run));
  };
  services.record_installation = [&log](const std::wstring& install_folder) {
    const LSTATUS status = RecordInstallation(install_folder);
    log.Write(status == ERROR_SUCCESS
                  ? L"已写入卸载信息 HKEY_CURRENT_USER\\" + std::wstring(kUninstallKeyPath)
                  : L"无法写入卸载信息:" + SystemErrorText(static_cast<DWORD>(status)));
  };
  return services;
}

ExitCode RunUnattended(const std::wstring& program_folder, const CommandLine& line,
                       UpdateWorkerSettings runs, const std::wstring& desktop, RunLog& log,
                       const CompletionServices& completion) {
  const auto end_with = [&log](ExitCode code, const std::wstring& text) {
    log.Write(text);
    log.Write(L"退出代码 " + std::to_wstring(static_cast<int>(code)));
    return code;
  };
  SweepTempFiles(program_folder);
  std::wstring install_folder;
  if (RunModeOf(program_folder) == RunMode::kInstall) {
    const std::u16string given = line.install_folder.value_or(std::u16string(kDefaultInstallFolder));
    const CommandLineFolder judged = JudgeCommandLineFolder(given, FromWide(desktop));
    if (judged.verdict != CommandLineFolderVerdict::kAccept) {
      return end_with(ExitCode::kFolder, ToWide(CommandLineFolderText(judged.verdict, given)));
    }
    install_folder = ToWide(judged.install_folder);
    log.Write(L"静默安装，安装目录: " + install_folder);
  } else {
    install_folder = program_folder;
    log.Write(L"静默更新，安装目录: " + install_folder);
    if (line.install_folder) log.Write(L"更新已安装的程序，/D= 不适用");
  }
  if (IsInstallDirTooShort(FromWide(install_folder))) {
    return end_with(ExitCode::kFolder, L"安装目录过短");
  }
  SweepTempFiles(install_folder);

  runs.install_folder = install_folder;
  runs.library_folder = program_folder;
  if (const std::optional<RunFailure> failure = RunWorkerToItsEnd(std::move(runs), log)) {
    return end_with(ExitCodeForFailure(*failure), RunFailureText(*failure));
  }
  try {
    CompleteInstallation(install_folder, completion);
  } catch (const Error& e) {
    return end_with(ExitCode::kUnexpected, ToWide(e.Message()));
  } catch (const std::exception& e) {
    return end_with(ExitCode::kUnexpected, Utf8ToWide(e.what()));
  }
  return end_with(ExitCode::kSuccess, L"安装成功！");
}

}  // namespace varnelo
