/*
 * Chooses between update and install by looking for one file on disk, afresh at each call, so the
 * answer can change after a run.
 */
#include "installer/run_mode.h"

#include "format/repository_contract.h"
#include "platform/file_system.h"
#include "platform/win_text.h"

namespace varnelo {

RunMode RunModeOf(const std::wstring& program_folder) {
  return FileExists(program_folder + AsciiToWide(contract::kListRelativePath)) ? RunMode::kUpdate
                                                                                : RunMode::kInstall;
}

}  // namespace varnelo
