// Program entry of VarneloSetup.exe.
#include <windows.h>

#include <commctrl.h>

#include <optional>
#include <string>

#include "installer/application.h"
#include "installer/command_line.h"
#include "installer/common_controls.h"
#include "installer/exit_codes.h"
#include "installer/repository_setting.h"
#include "installer/run_log.h"
#include "installer/run_mode.h"
#include "installer/setup_window.h"
#include "installer/shell_integration.h"
#include "installer/unattended_run.h"
#include "installer/uninstall_handoff.h"
#include "installer/uninstall_run.h"
#include "installer/user_texts.h"
#include "platform/file_system.h"
#include "platform/module_exports.h"
#include "platform/shell_folders.h"
#include "platform/system_error.h"
#include "platform/win_text.h"
#include "proxy/system_proxy.h"
#include "release_switch/installation_switch.h"

namespace {

// An installer is often started from a downloads folder, where a planted DLL
// named like a system one would otherwise be loaded: load system DLLs from
// the system folder only. The program's first act: its static imports are
// KnownDLLs alone (tests/win/check_imports.sh), so no DLL from outside the
// system folder has been mapped yet, and every other DLL (comctl32.dll,
// bcrypt.dll, what COM and the shell load) is loaded after this.
void RestrictDllSearch() {
  const auto set_default_dll_directories = varnelo::GetLoadedSystemFunction<BOOL(WINAPI*)(DWORD)>(
      L"kernel32.dll", "SetDefaultDllDirectories");
  if (set_default_dll_directories != nullptr) {
    set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  ::SetDllDirectoryW(L"");
}

// `proxy`: what /PROXY= says; without it, each host's route is the one the
// user's Internet settings give it.
varnelo::UpdateWorkerSettings ConfiguredRuns(const std::optional<varnelo::ProxyRoute>& proxy) {
  varnelo::UpdateWorkerSettings runs;
  if (proxy) {
    runs.proxy_route = [route = *proxy](const varnelo::HostPort&, std::stop_token) {
      return varnelo::ProxyLookup{route};
    };
  } else {
    runs.proxy_route = varnelo::SystemProxyRoute;
  }
  runs.repository = varnelo::ConfiguredRepositoryHost();
  runs.mirrors = varnelo::ConfiguredRepositoryMirrors();
  runs.fetch_ahead.connections = varnelo::ConfiguredFetchConnections();
  runs.list_keys = varnelo::ConfiguredListKeys();
#ifdef VARNELO_SWITCH_RENAME_PAUSE_MS
  // A test build: every rename of a switch takes this long, so that a test
  // can cut the switch in its middle.
  runs.switch_after_rename = [] { ::Sleep(VARNELO_SWITCH_RENAME_PAUSE_MS); };
#endif
  return runs;
}

// The window, as the program has always shown it. `folder`, from /D=, fills
// the folder field of install mode after the checks of a browsed folder.
int RunWindow(int show_command, const std::optional<std::u16string>& folder,
              const std::optional<varnelo::ProxyRoute>& proxy) {
  int exit_code = 0;
  varnelo::Application application;
  // Without the library the progress bar's class is missing and the window
  // shows without it; every Windows has comctl32.dll, so nothing more is done.
  static_cast<void>(varnelo::LoadCommonControls(ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS));
  varnelo::Guarded(application, [&] {
    varnelo::SetupWindow form(varnelo::ProgramFolder(), ConfiguredRuns(proxy), application);
    if (!form.CreateAndShow(show_command)) return;
    application.SetMainWindow(form.Handle());
    if (folder && form.install_mode()) {
      const varnelo::CommandLineFolder judged = varnelo::JudgeCommandLineFolder(
          *folder, varnelo::FromWide(varnelo::ShellFolderPathOf(varnelo::ShellFolder::kDesktop)));
      if (judged.verdict == varnelo::CommandLineFolderVerdict::kAccept) {
        // The field shows a folder as Browse gives it: no trailing backslash.
        std::wstring text = varnelo::ToWide(judged.install_folder);
        text.pop_back();
        ::SetWindowTextW(form.folder_edit(), text.c_str());
      } else {
        application.ShowMessageBox(varnelo::CommandLineFolderText(judged.verdict, *folder));
      }
    }
    exit_code = application.Run();
  });
  return exit_code;
}

// A run with a command line: /uninstall, /S, or a refused line. `arguments`
// is the line after the program's name.
varnelo::ExitCode RunCommandLine(const varnelo::ParsedCommandLine& parsed,
                                 const std::wstring& arguments) {
  using varnelo::ExitCode;
  const varnelo::CommandLine& line = parsed.line;
  varnelo::Application application;  // COM for the shell's link objects
  application.SetTitle(line.uninstall ? varnelo::kUninstallTitle : varnelo::kInstallTitle);
  const bool silent = line.silent;
  auto say = [&](const std::wstring& text) {
    if (!silent) application.ShowMessageBox(text);
  };
  if (parsed.error != varnelo::CommandLineError::kNone) {
    say(varnelo::CommandLineErrorText(parsed));
    return ExitCode::kCommandLine;
  }
  std::wstring program_folder = varnelo::ProgramFolder();
  if (line.uninstall) {
    // The program's folder is the one to remove: no handle of ours may hold it.
    ::SetCurrentDirectoryW(varnelo::SystemFolder().c_str());
    // Started from an installation, the program hands the uninstall to a copy
    // of itself outside it and ends with the copy's outcome.
    if (!line.handoff && varnelo::RunModeOf(program_folder) == varnelo::RunMode::kUpdate) {
      if (const std::optional<ExitCode> code =
              varnelo::HandUninstallToTemporaryCopy(arguments)) {
        return *code;
      }
    }
  }
  std::optional<varnelo::UninstallHandoff> handoff;
  std::wstring original_program;
  if (line.uninstall && line.handoff) {
    handoff = varnelo::ParseUninstallHandoff(*line.handoff);
    if (handoff) original_program = varnelo::OriginalProgramPath(*handoff);
    if (original_program.empty()) {
      varnelo::ParsedCommandLine refused = parsed;
      refused.error = varnelo::CommandLineError::kUnknownArgument;
      refused.argument = u"/HANDOFF=" + *line.handoff;
      say(varnelo::CommandLineErrorText(refused));
      return ExitCode::kCommandLine;
    }
    program_folder = varnelo::FolderOfPath(original_program);
  }
  varnelo::RunLog log;
  if (line.log_file) {
    const std::wstring path = varnelo::ToWide(*line.log_file);
    if (const DWORD error = log.Open(path); error != 0) {
      say(varnelo::LogFileFailedText(path, varnelo::SystemErrorText(error)));
      return ExitCode::kCommandLine;
    }
  }
  log.Write(varnelo::StartedLine(::GetCommandLineW()));
  if (line.uninstall) {
    varnelo::UninstallRunServices services;
    services.confirm = [&](const std::wstring& question) {
      return ::MessageBoxW(nullptr, question.c_str(), varnelo::kUninstallTitle, MB_YESNO) == IDYES;
    };
    services.show_message = [&](const std::wstring& text) { application.ShowMessageBox(text); };
    services.removal = varnelo::SystemUninstallServices();
    if (handoff) services.removal.program_left_running = varnelo::FileNameOfPath(original_program);
    const ExitCode code = varnelo::RunUninstall(program_folder, silent, log, std::move(services));
    if (handoff) varnelo::FinishUninstallHandoff(*handoff, code, original_program, log);
    return code;
  }
  return varnelo::RunUnattended(program_folder, line, ConfiguredRuns(line.proxy_route),
                                varnelo::ShellFolderPathOf(varnelo::ShellFolder::kDesktop), log,
                                varnelo::UnattendedCompletionServices(log));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int show_command) {
  RestrictDllSearch();
  // Started from an installation whose update was cut in its switch (the
  // process killed, the machine off), in any mode: the switch is finished,
  // or undone, before anything else looks at the installation, so the user
  // never sees a mix of two releases. Where it cannot end now, the journal
  // stays and the next run says why.
  static_cast<void>(varnelo::FinishCutSwitch(varnelo::ProgramFolder()));
  const std::u16string command_line = varnelo::FromWide(arguments != nullptr ? arguments : L"");
  int exit_code = 0;
  const varnelo::ParsedCommandLine parsed = varnelo::ParseCommandLine(command_line);
  if (varnelo::HasNoArguments(command_line)) {
    exit_code = RunWindow(show_command, std::nullopt, std::nullopt);
  } else if (parsed.error == varnelo::CommandLineError::kNone && !parsed.line.silent &&
             !parsed.line.uninstall) {
    exit_code = RunWindow(show_command, parsed.line.install_folder, parsed.line.proxy_route);
  } else {
    exit_code = static_cast<int>(
        RunCommandLine(parsed, arguments != nullptr ? std::wstring(arguments) : std::wstring()));
  }
  // The window stopped any run still going before it closed.
  return exit_code;
}
