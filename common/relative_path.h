// Relative paths that come from outside (file list keys, archive item names)
// and are joined to a folder of ours.
#pragma once

#include <string_view>

namespace varnelo {

// True when `path` stays below the folder it is joined to: no leading
// separator, no colon (a drive or a stream), no NUL (the system would read
// only up to it), and no component of dots and blanks with two dots or more,
// which the system may read as the parent folder. "\" and "/" both separate.
[[nodiscard]] bool IsSafeRelativePath(std::wstring_view path);
[[nodiscard]] bool IsSafeRelativePath(std::u16string_view path);

}  // namespace varnelo
