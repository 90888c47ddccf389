// /uninstall as the user meets it: one question, the removal, one box that
// says what happened (none of them with /S), the log, and the exit code. The
// words are user_texts.h's.
#pragma once

#include <functional>
#include <string>

#include "installer/exit_codes.h"
#include "installer/run_log.h"
#include "installer/uninstaller.h"

namespace varnelo {

struct UninstallRunServices {
  // Asks a Yes/No question; true for Yes.
  std::function<bool(const std::wstring& question)> confirm;
  // The plain message box.
  std::function<void(const std::wstring& text)> show_message;
  UninstallServices removal;
};

// The text of the last box for a report.
std::wstring UninstallReportText(const UninstallReport& report);

// Removes the installation in `install_folder` (the program's own folder,
// ending in a backslash). `silent`: no question and no box. Where nothing is
// installed the user is not asked, only told. Every step and
// the box's text go to `log`.
ExitCode RunUninstall(const std::wstring& install_folder, bool silent, RunLog& log,
                      UninstallRunServices services);

}  // namespace varnelo
