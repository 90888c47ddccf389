// Freeing a file's name while the file may be in use.
#pragma once

#include <string>

namespace varnelo {

// Frees the name of a file even while the file is in use: deletes it, or moves
// it to a fresh "~Zd*.tmp" name in its folder and has it deleted at the next
// restart. True when no file of that name exists any more; on false the
// thread's last-error code is that of the failed call.
bool ForceDeleteFile(const std::wstring& file_name);

}  // namespace varnelo
