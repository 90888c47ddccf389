// Rules for the relative paths of a product: which names the installer and
// Windows can hold, the order of the list, and names that would collide on a
// file system that ignores letter case.
//
// A relative path here is UTF-8 text whose components are joined by
// backslashes, exactly as it becomes a key of the file list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::publish {

// Maps a character to the form in which two names compare equal when letter
// case is ignored (upper case, as Windows compares names).
using CaseFold = std::function<char32_t(char32_t)>;

// Folds a to z only; every other character is its own fold.
char32_t AsciiUpperCase(char32_t c);

// The name, fit to be shown: bytes that are not valid UTF-8 and control
// characters are written as \xNN.
std::string Printable(std::string_view name);

// Why Windows cannot hold this one file or folder name; empty when it can.
// Refused: an empty name, "." and "..", bytes that are not valid UTF-8,
// characters below 0x20, any of <>:"/\|?*, a final dot or blank (Windows drops
// them), and the reserved device names (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// also with an extension).
std::string ComponentProblem(std::string_view name);

// The longest remote name: a file name in the repository's folder.
inline constexpr size_t kMaxRemoteNameLength = 255;
// (A path within that bound, at most 189 UTF-8 bytes, also fits below the
// default install folder within Windows' 259 characters.)

// Why the installer cannot take this relative path; empty when it can.
// Besides every component's problem: a path whose remote name would pass
// kMaxRemoteNameLength, and
// names that would overwrite the installer's own list while it works (the
// path log\files.msgpack, and a last component files.msgpack or
// files.msgpack.tmp).
std::string RelativePathProblem(std::string_view relative_path);

// Component by component, each compared by its UTF-8 bytes: a folder's files
// stay together, and "a\z" comes before "a b".
bool PathLess(std::string_view a, std::string_view b);

// Pairs of names that differ only in letter case under `fold`, each pair at
// the highest folder level where it arises (folders "A" and "a" are reported
// once, not again for every file below them). Expects valid UTF-8.
struct CaseCollision {
  std::string first;  // the first of the two in `paths` order
  std::string second;
};
std::vector<CaseCollision> FindCaseCollisions(const std::vector<std::string>& paths,
                                              const CaseFold& fold);

// The relative paths that an order file names, one a line, in its order.
// Lines may end in LF or CR LF; a UTF-8 byte-order mark at the start, empty
// lines and lines that begin with "#" are skipped; "/" is taken for "\".
std::vector<std::string> ParseOrderFile(std::string_view content);

// The list order: the paths named by `order` first, in that order, then every
// other path of `paths` in PathLess order. Returns the problems instead when a
// named path is not a product file or is named twice.
struct OrderResult {
  std::vector<std::string> ordered;
  std::vector<std::string> problems;
};
OrderResult ApplyOrder(std::vector<std::string> paths, const std::vector<std::string>& order);

}  // namespace varnelo::publish
