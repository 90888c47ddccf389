// The rules of the install folder, free of any window: what Browse accepts
// and how the start button fixes the folder of a run.
#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// The folder a first install offers (the window's field) and takes (an
// unattended run without /D=).
inline constexpr std::u16string_view kDefaultInstallFolder = u"C:\\Program Files\\Varnelo";

// The refusals' texts: BrowseRefusalText (user_texts.h).
enum class BrowseVerdict {
  kAccept,         // the field takes the chosen path
  kRefuseDesktop,  // the desktop itself
  kRefuseRoot,     // a drive root
};

// `chosen` as the folder dialog returns it (no trailing backslash except for a
// drive root); `desktop` is the user's desktop directory. Only the desktop
// itself is refused, compared with ASCII letters folded to lower case; a path
// of 3 characters or fewer is a drive root.
BrowseVerdict JudgeBrowsedFolder(std::u16string_view chosen, std::u16string_view desktop);

// Capitals A to Z become a to z; every other character keeps its form.
std::u16string LowerAsciiCase(std::u16string_view text);

// The install folder of a run from the field's text, kept in UTF-16 so that
// every name Windows can hold works: the text with a trailing backslash
// unless it already ends in one.
std::u16string FixInstallDir(std::u16string_view field_text);

// A folder of 3 characters or fewer (a drive root) is refused
// (kFolderTooShortText).
inline bool IsInstallDirTooShort(std::u16string_view install_dir) {
  return install_dir.size() <= 3;
}

}  // namespace varnelo
