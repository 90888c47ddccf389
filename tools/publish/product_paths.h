// Rules for the relative paths of a product: which may be published, and the
// order of the list.
//
// A relative path here is UTF-8 text whose components are joined by
// backslashes, exactly as it becomes a key of the file list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnelo::publish {

// The paths of a product split into those that may be published and the
// problems of the others, "<path>: <reason>" (each pair of names that differ
// only in letter case named once, where it first arises). The rule is the
// installer's own (format/entry_rules.h), applied in PathLess order; besides
// it, a last component "files.msgpack" or "files.msgpack.tmp" in any folder
// is refused: installers that unpack into their working folder itself would
// overwrite their list with it.
struct CheckedPaths {
  std::vector<std::string> accepted;  // in PathLess order
  std::vector<std::string> problems;
};
[[nodiscard]] CheckedPaths CheckProductPaths(std::vector<std::string> paths);

// Component by component, each compared by its UTF-8 bytes: a folder's files
// stay together, and "a\z" comes before "a b".
bool PathLess(std::string_view a, std::string_view b);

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
