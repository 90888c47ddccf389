// Running a helper program to its end, within a time limit: what the
// uninstall needs of regsvr32 /u, since the files it reads are deleted right
// after, and what an unattended install needs of regsvr32, since its exit
// code says that the installation is complete.
#pragma once

#include <windows.h>

#include <string>

namespace varnelo {

enum class ProcessRunState {
  kExited,      // exit_code holds its exit code
  kNotStarted,  // system_error says why
  kTimedOut,    // still running at the limit; it was ended (exit code unknown)
};

struct ProcessRun {
  ProcessRunState state = ProcessRunState::kNotStarted;
  DWORD exit_code = 0;
  DWORD system_error = 0;
};

// Starts `command_line` (its program named by a full, quoted path) without a
// window and waits until it ends or `timeout_ms` has passed; a program still
// running then is ended.
[[nodiscard]] ProcessRun RunAndWait(const std::wstring& command_line, DWORD timeout_ms);

// A default limit for regsvr32: a component's own entry point may be slow,
// never this slow.
inline constexpr DWORD kRegistrationTimeoutMs = 60000;

// The outcome in the user's words (user_texts.h), for the log.
std::wstring ProcessRunText(const ProcessRun& run);

}  // namespace varnelo
