// Which relative paths a file list may hold: the one rule of the publisher,
// which refuses to publish a product that breaks it, and of the installer,
// which refuses to install from a list that breaks it.
//
// A path is taken as Windows takes it below the install folder: components
// separated by backslashes, each a file or folder name. Refused:
//   - paths that could leave the install folder or name another place: what
//     IsSafeRelativePath (common/relative_path.h) refuses, and besides it an
//     empty path, a leading separator, a drive, empty components (a double
//     or final backslash), the components "." and "..";
//   - names Windows cannot hold or would change: control characters, any of
//     < > : " / | ? *, a final dot or blank (Windows drops them, so the file
//     would get another name), and the device names CON, PRN, AUX, NUL,
//     CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9 (also with the
//     superscript digits 1 to 3), in any letter case, with or without an
//     extension ("aux.txt", "Con.tar.gz", "nul .txt");
//   - paths whose remote name would pass kMaxRemoteNameLength;
//   - the installer's own working files, in any letter case: the working
//     folder "log" at the top, as a file or a folder with anything below it
//     (the kept list "log\files.msgpack" among them), and "7z.dll" at the top.
//     "VarneloSetup.exe" may be listed: it is the product's to update;
//   - over the whole list, a path that meets an earlier path in a name that
//     differs only in letter case (Windows would take both as one file or
//     folder; letter case as common/windows_case.h folds it), or in a name
//     that is a file in one path and a folder in the other. A path listed
//     twice in exactly the same spelling is no conflict: it is installed
//     twice.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/format_failures.h"

namespace varnelo {

// The longest remote name: one file name in the repository's folder (the
// limit of the file systems a repository is served from). Paths of up to 189
// UTF-8 bytes stay within it, and so also within Windows' 259 characters
// below the default install folder.
inline constexpr size_t kMaxRemoteNameLength = 255;

struct EntryRefusal {
  EntryProblem problem = EntryProblem::kUnsafePath;
  // The refused path: its position among the paths checked, and its text in
  // UTF-8 (for a path given as UTF-8, its bytes as given).
  size_t index = 0;
  std::string path;
  // The name at fault, in UTF-8: the component for the problems of one name
  // (kControlCharacter to kDeviceName); for kCaseCollision and
  // kFileAndFolder the leading part of the path (folders and name) where it
  // meets the earlier path. Empty for the other problems.
  std::string part;
  // kCaseCollision and kFileAndFolder: the earlier path's spelling of that
  // part, and that path's position.
  std::string earlier;
  size_t earlier_index = 0;
};

// The reason with its details in English, names shown with PrintableUtf8
// (common/utf8.h); e.g. `has the name "con.txt", which Windows reserves for
// a device`.
[[nodiscard]] std::string EntryRefusalReason(const EntryRefusal& refusal);
// "<path>: <reason>".
[[nodiscard]] std::string DescribeEntryRefusal(const EntryRefusal& refusal);

// Checks the paths of one list in list order. Each path is checked alone and
// against the paths accepted before it; a refused path is not remembered,
// so later paths are not measured against it.
class EntryRuleChecker {
 public:
  [[nodiscard]] std::optional<EntryRefusal> Check(std::u16string_view path);
  [[nodiscard]] std::optional<EntryRefusal> Check(std::string_view utf8_path);

 private:
  struct SeenName {
    std::u16string spelling;
    size_t index = 0;
    bool is_file = false;
  };

  std::optional<EntryRefusal> CheckAgainstEarlier(std::u16string_view path) const;
  void Remember(std::u16string_view path);

  size_t checked_ = 0;
  // Every leading part of every accepted path (each folder and the file), by
  // its upper-case form.
  std::unordered_map<std::u16string, SeenName> seen_;
};

// The first path of a list that may not be installed; nullopt when every
// path may.
[[nodiscard]] std::optional<EntryRefusal> FindRefusedEntry(
    const std::vector<std::u16string>& paths);
[[nodiscard]] std::optional<EntryRefusal> FindRefusedEntry(
    const std::vector<std::string>& utf8_paths);

// The rules of one file or folder name alone (kEmptyName to kDeviceName; a
// backslash is a forbidden character here), for a name before it becomes
// part of a path. `index` and `path` of the refusal are unset.
[[nodiscard]] std::optional<EntryRefusal> CheckEntryName(std::string_view utf8_name);

}  // namespace varnelo
