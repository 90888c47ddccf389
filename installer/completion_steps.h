// What finishes a successful run, install or update, whoever started it (the
// window, or an unattended run): the shortcuts, the component's
// registration, and the Apps & features entry, in this order.
#pragma once

#include <functional>
#include <string>

namespace varnelo {

struct CompletionServices {
  std::function<void(const std::wstring& name, const std::wstring& description,
                     const std::wstring& target)>
      create_shortcuts;
  std::function<bool()> is_windows_64bit;
  // Runs the registration command line (the window launches it without
  // waiting; an unattended run waits for it).
  std::function<void(const std::wstring& command)> register_component;
  // Writes the Apps & features entry of the install folder.
  std::function<void(const std::wstring& install_folder)> record_installation;
};

// `install_folder` ends in a backslash. An error that create_shortcuts
// throws (the shell's link object is missing) leaves here, and the later
// steps do not run.
void CompleteInstallation(const std::wstring& install_folder, const CompletionServices& services);

}  // namespace varnelo
