// Whether a start installs or updates: the one decision behind the window's
// mode and an unattended run's folder.
#pragma once

#include <string>

namespace varnelo {

enum class RunMode {
  kInstall,  // a first install into a folder the user chooses
  kUpdate,   // an update of the installation the program was started from
};

// An update when a kept list (a file, log\files.msgpack) lies in
// `program_folder` (ending in a backslash): a completed run left the program
// there. Else an install.
RunMode RunModeOf(const std::wstring& program_folder);

}  // namespace varnelo
