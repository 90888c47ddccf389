// Removal of the "~Zd*.tmp" files that force-delete leaves behind.
#pragma once

#include <string>

namespace varnelo {

// Deletes every file below `folder` (subfolders at any depth) whose name
// begins with "~Zd", whose extension is exactly ".tmp" (case-sensitive), and
// whose attributes hold no bit outside 0x1FF. Directories are entered, never
// deleted. Reports nothing: files that cannot be deleted stay, and a folder
// that cannot be listed is skipped.
void SweepTempFiles(const std::wstring& folder);

}  // namespace varnelo
