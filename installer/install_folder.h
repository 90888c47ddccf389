// The rules of the install folder, free of any window: what Browse accepts
// and how the start button fixes the folder of a run.
#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// The folder a first install offers (the window's field) and takes (an
// unattended run without /D=) where this process may create it, and where
// nothing better is known.
inline constexpr std::u16string_view kDefaultInstallFolder = u"C:\\Program Files\\Varnelo";
// The product's folder below the folder it is installed into.
inline constexpr std::u16string_view kProductFolderName = u"Varnelo";

// What the default install folder is chosen from, as the machine shows it.
struct DefaultFolderFacts {
  // The Program Files folder of the system's own bitness; empty: unknown.
  std::u16string program_files;
  // This process could create a folder in it (tried, not guessed: under
  // Windows' user account control an administrator's programs run without
  // that right unless started as administrator).
  bool program_files_open = false;
  // The user's own programs folder (%LOCALAPPDATA%\Programs); empty: unknown.
  std::u16string user_programs;
};

// Varnelo below Program Files where this process may create it (a program
// started as administrator, or by a deployment tool); else below the user's
// own programs folder, which every user may write, and which fits the
// per-user shortcuts and Apps & features entry; kDefaultInstallFolder when
// the machine names neither.
std::u16string ChooseDefaultInstallFolder(const DefaultFolderFacts& facts);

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
