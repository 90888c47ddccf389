// What finishes a successful run, install or update, whoever started it (the
// window, or an unattended run): the shortcuts, the component's
// registration, and the Apps & features entry, in this order.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "installer/run_failures.h"

namespace varnelo {

struct CompletionServices {
  // Makes both shortcuts (CreateShortcuts); nullopt once they are in place.
  std::function<std::optional<ShortcutFailure>(
      const std::wstring& name, const std::wstring& description, const std::wstring& target)>
      create_shortcuts;
  std::function<bool()> is_windows_64bit;
  // Runs the registration command line (the window launches it without
  // waiting; an unattended run waits for it).
  std::function<void(const std::wstring& command)> register_component;
  // Writes the Apps & features entry of the install folder.
  std::function<void(const std::wstring& install_folder)> record_installation;
};

// `install_folder` ends in a backslash. Returns the failure of a shortcut
// that could not be made (ReportFailure says it to the user); the later
// steps have not run then.
[[nodiscard]] std::optional<ShortcutFailure> CompleteInstallation(
    const std::wstring& install_folder, const CompletionServices& services);

}  // namespace varnelo
