#include "installer/uninstall_run.h"

#include <windows.h>

#include "installer/kept_list.h"

namespace varnelo {
namespace {

// Files that users do not think of as in use: the uninstaller itself.
bool OnlyTheRunningProgram(const std::vector<std::wstring>& renamed_aside) {
  for (const std::wstring& path : renamed_aside) {
    if (::CompareStringOrdinal(path.c_str(), -1, L"VarneloSetup.exe", -1, TRUE) != CSTR_EQUAL) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::wstring UninstallReportText(const UninstallReport& report) {
  switch (report.outcome) {
    case UninstallOutcome::kNothingInstalled:
      return kNothingToUninstallText;
    case UninstallOutcome::kFilesStayed: {
      std::wstring text = L"以下文件无法删除，卸载未完成:";
      constexpr size_t kShown = 10;
      for (size_t i = 0; i < report.not_removed.size() && i < kShown; ++i) {
        text += L"\r\n" + report.not_removed[i];
      }
      if (report.not_removed.size() > kShown) text += L"\r\n...";
      return text;
    }
    case UninstallOutcome::kRemoved:
      break;
  }
  std::wstring text = kUninstalledText;
  if (!OnlyTheRunningProgram(report.renamed_aside)) {
    text += L"\r\n正在使用的文件将在重新启动计算机后删除。";
  }
  if (!report.folder_with_other_files.empty()) {
    text += L"\r\n以下文件夹中仍有其他文件，未被删除:\r\n" + report.folder_with_other_files;
  }
  return text;
}

ExitCode RunUninstall(const std::wstring& install_folder, bool silent, RunLog& log,
                      UninstallRunServices services) {
  log.Write(L"卸载: " + install_folder);
  // Where nothing is installed there is nothing to agree to.
  const bool installed = ReadKeptList(install_folder).state != KeptListState::kMissing;
  if (!silent && installed) {
    log.Write(L"询问: " + std::wstring(kUninstallQuestion));
    if (!services.confirm(kUninstallQuestion)) {
      log.Write(L"用户选择了“否”，未卸载");
      log.Write(L"退出代码 " + std::to_wstring(static_cast<int>(ExitCode::kCancelled)));
      return ExitCode::kCancelled;
    }
  }
  services.removal.note = [&log](const std::wstring& step) { log.Write(step); };
  const UninstallReport report = UninstallFrom(install_folder, services.removal);
  const std::wstring text = UninstallReportText(report);
  log.Write(text);
  if (!silent) services.show_message(text);
  ExitCode code = ExitCode::kSuccess;
  if (report.outcome == UninstallOutcome::kNothingInstalled) code = ExitCode::kNothingToUninstall;
  if (report.outcome == UninstallOutcome::kFilesStayed) code = ExitCode::kDisk;
  log.Write(L"退出代码 " + std::to_wstring(static_cast<int>(code)));
  return code;
}

}  // namespace varnelo
