// The installer's temporary names, and the removal of the "~Zd*.tmp" files
// that force-delete or a killed run leaves behind.
#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// A temporary name of the installer's ("~Zd*.tmp" of
// format/repository_contract.h): it begins with "~Zd" and ends in ".tmp",
// letter case as written.
bool IsTempFileName(std::wstring_view name);

// How far a sweep goes below its folder.
enum class SweepReach {
  // The folder's own files only: the folder a downloaded program starts
  // from (Downloads, the desktop, a drive's root) may hold anything.
  kFolderOnly,
  // Subfolders at any depth: the install folder, which the runs fill.
  kWholeTree,
};

// Deletes every file in `folder` (and, with kWholeTree, below it) whose name
// is a temporary name (IsTempFileName) and whose attributes hold no bit
// outside 0x1FF. Directories are entered, never deleted, and never through a
// reparse point (a junction or a symbolic link may lead anywhere, itself
// included). Reports nothing: files that cannot be deleted stay, and a
// folder that cannot be listed is skipped.
void SweepTempFiles(const std::wstring& folder, SweepReach reach);

}  // namespace varnelo
