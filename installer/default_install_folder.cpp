/*
 * Reads the state of the two candidate folders from the system and leaves the choice between them
 * to ChooseDefaultInstallFolder.
 */
#include "installer/default_install_folder.h"

#include "platform/folder_access.h"
#include "platform/shell_folders.h"
#include "platform/win_text.h"

namespace varnelo {

DefaultFolderFacts ReadDefaultFolderFacts() {
  DefaultFolderFacts facts;
  const std::wstring program_files = ProgramsFolderPath(ProgramsFolder::kProgramFiles);
  facts.program_files = FromWide(program_files);
  // An empty path is not probed: it counts as not open, and TryCreateFolderIn is not called.
  facts.program_files_open = !program_files.empty() && TryCreateFolderIn(program_files) == 0;
  facts.user_programs = FromWide(ProgramsFolderPath(ProgramsFolder::kUserPrograms));
  return facts;
}

std::u16string DefaultInstallFolder() { return ChooseDefaultInstallFolder(ReadDefaultFolderFacts()); }

}  // namespace varnelo
