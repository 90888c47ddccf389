// Freeing a file's name while the file may be in use.
#pragma once

#include <windows.h>

#include <string>

namespace varnelo {

// Frees the name of a file even while the file is in use: deletes it, or moves
// it to a fresh "~Zd*.tmp" name in its folder and has it deleted at the next
// restart. Returns 0 when no file of that name exists any more (a directory of
// that name counts as none), else the Windows error code of the call that
// failed, and the name still belongs to the file: ERROR_FILENAME_EXCED_RANGE
// when the temporary name would not fit 255 characters.
[[nodiscard]] DWORD ForceDeleteFile(const std::wstring& file_name);

}  // namespace varnelo
