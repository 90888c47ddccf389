/*
 * Starts a helper program, waits for it under a time limit and puts the outcome into words for the
 * log. RunAndWait fills a ProcessRun whose state tells which of its two codes counts, and
 * ProcessRunText reads just that one.
 */
#include "installer/process_run.h"

#include "installer/user_texts.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"

namespace varnelo {

ProcessRun RunAndWait(const std::wstring& command_line, DWORD timeout_ms) {
  ProcessRun run;
  std::wstring command = command_line;  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
    // The state is still kNotStarted, its default, so the error code is all that has to be filled
    // in.
    run.system_error = ::GetLastError();
    return run;
  }
  UniqueKernelHandle process(info.hProcess);
  UniqueKernelHandle thread(info.hThread);
  // Any result but WAIT_OBJECT_0, a failed wait included, counts as a time-out. TerminateProcess
  // merely begins the ending, so a second wait gives the process up to 5 seconds to go.
  if (::WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), ERROR_TIMEOUT);
    ::WaitForSingleObject(process.get(), 5000);
    run.state = ProcessRunState::kTimedOut;
    return run;
  }
  ::GetExitCodeProcess(process.get(), &run.exit_code);
  run.state = ProcessRunState::kExited;
  return run;
}

std::wstring ProcessRunText(const ProcessRun& run) {
  switch (run.state) {
    case ProcessRunState::kExited:
      return ProcessExitedText(run.exit_code);
    case ProcessRunState::kNotStarted:
      return ProcessNotStartedText(SystemErrorText(run.system_error));
    case ProcessRunState::kTimedOut:
      return kProcessTimedOutText;
  }
  return {};
}

}  // namespace varnelo
