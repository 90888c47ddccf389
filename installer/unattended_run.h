// /S: an install or update with no window and no box. The folder is the
// program's own when a kept list lies beside it (update), else /D= or the
// window's default; the outcome is the exit code (installer/exit_codes.h),
// and every step and the text a box would have shown go to the log.
#pragma once

#include <optional>
#include <string>

#include "installer/command_line.h"
#include "installer/completion_steps.h"
#include "installer/exit_codes.h"
#include "installer/run_log.h"
#include "update/update_worker.h"

namespace varnelo {

// `program_folder` ends in a backslash; `runs` carries the repository and
// the maker's key (the folders are filled in here); `desktop` is the user's
// desktop directory, which /D= may not name.
ExitCode RunUnattended(const std::wstring& program_folder, const CommandLine& line,
                       UpdateWorkerSettings runs, const std::wstring& desktop, RunLog& log,
                       const CompletionServices& completion);

// The completion steps of an unattended run: the real shortcuts, the
// registration waited for, the entry, each step logged.
CompletionServices UnattendedCompletionServices(RunLog& log);

// Runs the worker with `settings` to its end on this thread's behalf:
// prepares 7z.dll, starts the run, waits for its last event. The run's
// progress goes to `log`. Returns the failure, or nullopt once every entry
// is in place and the list is kept.
std::optional<RunFailure> RunWorkerToItsEnd(UpdateWorkerSettings settings, RunLog& log);

}  // namespace varnelo
