// An uninstall that can take the program it runs from with it.
//
// Windows does not delete a running program's file. The program started
// from the install folder (by Apps & features, or by IT staff with /S)
// therefore hands the uninstall to a copy of itself in the user's temporary
// folder and waits for it:
//   1. the original copies itself to %TEMP%\~ZdUninstall<process id>.tmp and
//      starts the copy with its own arguments and /HANDOFF=<pipe>,<process>:
//      the write end of a pipe and a handle to the original, both inherited;
//   2. the copy asks the question, removes everything but the original's
//      file (which the removal leaves for the end), writes the log, shows the
//      last box, and writes its exit code into the pipe;
//   3. the original ends with that code, so whoever waits for it (Apps &
//      features, a deployment tool) sees the uninstall's outcome and a
//      complete log;
//   4. the copy waits for the original to end, deletes its file and then the
//      install folder when nothing else is in it.
// What may remain is the copy itself in the temporary folder: it cannot
// delete its own file either. The next uninstall and the start of every run
// sweeps the temporary folder's own level for such files, and Windows' Disk
// Cleanup and Storage Sense empty the temporary folder as well.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "installer/exit_codes.h"
#include "installer/run_log.h"
#include "platform/unique_handle.h"

namespace varnelo {

// The original's side. `arguments` is the program's command line after its
// name (it holds /uninstall). Returns the copy's exit code, or nullopt when
// no copy could be started: the uninstall then runs in place, as it always
// could (the program's own file is renamed aside for the restart).
[[nodiscard]] std::optional<ExitCode> HandUninstallToTemporaryCopy(std::wstring_view arguments);

// The copy's side: the handles /HANDOFF= names.
struct UninstallHandoff {
  UniqueKernelHandle report_pipe;       // write end
  UniqueKernelHandle original_process;  // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
};

// Reads "<pipe>,<process>" (decimal handle values); nullopt for any other text.
[[nodiscard]] std::optional<UninstallHandoff> ParseUninstallHandoff(std::u16string_view value);

// The full path of the original's program; empty when it cannot be read.
[[nodiscard]] std::wstring OriginalProgramPath(const UninstallHandoff& handoff);

// After the uninstall in the copy: hands `code` to the original, waits for it
// to end, then deletes `original_program` and its folder when that is left
// empty. A program file that still cannot go is renamed aside for the
// restart, and the log says so.
void FinishUninstallHandoff(UninstallHandoff& handoff, ExitCode code,
                            const std::wstring& original_program, RunLog& log);

// The user's temporary folder, ending in a backslash; empty when unknown.
[[nodiscard]] std::wstring UserTemporaryFolder();

}  // namespace varnelo
