/*
 * Pure string rules for the install folder: judging a browsed path, choosing the default and
 * adding the trailing backslash.
 */
#include "installer/install_folder.h"

namespace varnelo {

std::u16string LowerAsciiCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

BrowseVerdict JudgeBrowsedFolder(std::u16string_view chosen, std::u16string_view desktop) {
  if (LowerAsciiCase(chosen) == LowerAsciiCase(desktop)) return BrowseVerdict::kRefuseDesktop;
  if (chosen.size() > 3) return BrowseVerdict::kAccept;
  return BrowseVerdict::kRefuseRoot;
}

// The order matters: a closed Program Files is still taken when no user folder is known. The
// lambda calls back(), so each branch first makes sure that its folder is not empty.
std::u16string ChooseDefaultInstallFolder(const DefaultFolderFacts& facts) {
  const auto below = [](std::u16string folder) {
    if (folder.back() != u'\\') folder.push_back(u'\\');
    return folder + std::u16string(kProductFolderName);
  };
  if (!facts.program_files.empty() && facts.program_files_open) return below(facts.program_files);
  if (!facts.user_programs.empty()) return below(facts.user_programs);
  if (!facts.program_files.empty()) return below(facts.program_files);
  return std::u16string(kDefaultInstallFolder);
}

std::u16string FixInstallDir(std::u16string_view field_text) {
  std::u16string dir(field_text);
  // An empty field becomes a lone backslash, which IsInstallDirTooShort then refuses.
  if (dir.empty() || dir.back() != u'\\') dir.push_back(u'\\');
  return dir;
}

}  // namespace varnelo
