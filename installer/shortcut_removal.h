// Taking the shortcuts of an installation away again.
#pragma once

#include <string>
#include <vector>

namespace varnelo {

// Deletes "<name>.lnk" on the current user's desktop and in the Start Menu
// folder (the shell folders CreateShortcuts uses) when it points at
// `target` (letters compared without case); a shortcut of that name that
// points elsewhere belongs to someone else and stays. Returns the files
// deleted. COM must be initialised on the calling thread.
std::vector<std::wstring> RemoveShortcutsTo(const std::wstring& name, const std::wstring& target);

}  // namespace varnelo
