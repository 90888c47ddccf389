// What the installer side makes of a failure, whoever met it: the window
// shows the text in its box, an unattended run logs it and ends with the
// exit code. Every failure the installer reports goes through here: those of
// the update engine (RunFailure, update/update_observer.h) and the
// installer's own after a run (a shortcut that could not be made).
// Platform-free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "installer/exit_codes.h"
#include "update/update_observer.h"

namespace varnelo {

// Where CreateShortcuts (shell_integration.h) puts a shortcut.
enum class ShortcutPlace { kDesktop, kStartMenu };

// Which step of making the shortcuts failed; none is made after it.
enum class ShortcutStep {
  kLinkObject,  // the shell's link object cannot be created
  kLinkFields,  // the link object takes not the target, its folder or the description
  kFolder,      // the shell does not name the folder of `place`
  kSave,        // the shortcut file `path` cannot be written
};

struct ShortcutFailure {
  ShortcutStep step = ShortcutStep::kLinkObject;
  ShortcutPlace place = ShortcutPlace::kDesktop;  // kFolder, kSave
  std::wstring path;  // kLinkFields: the target; kSave: the shortcut file
  // The failed call's HRESULT, as the Windows error code it carries when it
  // carries one (so that the system's words for it can be found).
  uint32_t system_error = 0;
};

struct FailureReport {
  ExitCode exit_code = ExitCode::kUnexpected;
  std::wstring text;  // empty for a run cancelled by closing the window
};

// `system_text`: the system's words for the failure's system_error.
[[nodiscard]] FailureReport ReportFailure(const RunFailure& failure, std::wstring_view system_text);
[[nodiscard]] FailureReport ReportFailure(const ShortcutFailure& failure,
                                          std::wstring_view system_text);

}  // namespace varnelo
