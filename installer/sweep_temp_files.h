// The installer's temporary names, and the removal of the "~Zd*.tmp" files
// that force-delete or a killed run leaves behind.
#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// A temporary name of the installer's ("~Zd*.tmp" of
// common/repository_contract.h): it begins with "~Zd" and ends in ".tmp",
// letter case as written.
bool IsTempFileName(std::wstring_view name);

// Deletes every file below `folder` (subfolders at any depth) whose name is
// a temporary name (IsTempFileName) and whose attributes hold no bit outside
// 0x1FF. Directories are entered, never deleted. Reports nothing: files that
// cannot be deleted stay, and a folder that cannot be listed is skipped.
void SweepTempFiles(const std::wstring& folder);

}  // namespace varnelo
