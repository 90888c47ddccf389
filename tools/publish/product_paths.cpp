/*
 * Turns the relative paths of a product into the order of the file list, in two steps that share
 * no state. CheckProductPaths sorts the paths and sets aside the refused ones; ApplyOrder then
 * takes the accepted ones together with the lines ParseOrderFile read. Problems are gathered
 * rather than thrown, so one run can name them all, and callers must look at them before using the
 * paths.
 */
#include "tools/publish/product_paths.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "common/utf8.h"
#include "common/windows_case.h"
#include "format/entry_rules.h"
#include "format/repository_contract.h"

namespace varnelo::publish {

namespace {

bool IsNamedLikeTheList(std::string_view path) {
  const size_t separator = path.rfind('\\');
  const std::string_view name =
      path.substr(separator == std::string_view::npos ? 0 : separator + 1);
  // Compared in Windows upper case, so "Files.MsgPack" is caught too. A name that is not valid
  // UTF-8 becomes empty here and matches neither.
  const std::u16string upper = WindowsUpperCase(Utf8ToUtf16Strict(name).value_or(u""));
  return upper == WindowsUpperCase(AsciiToUtf16(contract::kKeptListName)) ||
         upper == WindowsUpperCase(AsciiToUtf16(contract::kTempListName));
}

}  // namespace

CheckedPaths CheckProductPaths(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end(), PathLess);
  CheckedPaths result;
  // One checker serves the whole loop: a case collision is found against paths it was given
  // earlier, so the sort above decides which name of a pair is refused.
  EntryRuleChecker rule;
  // Names that differ in case, once for each pair.
  std::set<std::pair<std::string, std::string>> collisions;
  for (std::string& path : paths) {
    const std::optional<EntryRefusal> refusal = rule.Check(std::string_view(path));
    if (refusal) {
      // Only a repeated collision pair stays silent, and its path is still left out of the
      // accepted ones.
      if (refusal->problem != EntryProblem::kCaseCollision ||
          collisions.emplace(refusal->part, refusal->earlier).second) {
        result.problems.push_back(DescribeEntryRefusal(*refusal));
      }
    } else if (IsNamedLikeTheList(path)) {
      result.problems.push_back(
          PrintableUtf8(path) +
          ": is named like the installer's file list, which it would overwrite while unpacking");
    } else {
      result.accepted.push_back(std::move(path));
    }
  }
  return result;
}

bool PathLess(std::string_view a, std::string_view b) {
  // The separator sorts before every other byte.
  const auto key = [](char c) {
    // Without the unsigned char step, bytes above 127 would sort wrongly where char is signed. The
    // + 1 leaves 0 to the separator alone: for "a\z" against "a b" the deciding keys are 0 and 33.
    return c == '\\' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1u;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return key(x) < key(y); });
}

std::vector<std::string> ParseOrderFile(std::string_view content) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::vector<std::string> paths;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tested after the carriage return is gone, so a blank CR LF line counts as empty.
    if (line.empty() || line.front() == '#') continue;
    std::string path(line);
    std::replace(path.begin(), path.end(), '/', '\\');
    paths.push_back(std::move(path));
  }
  return paths;
}

OrderResult ApplyOrder(std::vector<std::string> paths, const std::vector<std::string>& order) {
  std::sort(paths.begin(), paths.end(), PathLess);
  // With paths a, b, c and the order c, a, the result is c, a, b: the flags keep the second pass
  // from adding c and a again.
  std::unordered_map<std::string, bool> placed;  // path -> already taken by the order
  for (const std::string& path : paths) placed.emplace(path, false);

  OrderResult result;
  for (const std::string& path : order) {
    const auto it = placed.find(path);
    if (it == placed.end()) {
      result.problems.push_back(PrintableUtf8(path) +
                                ": named in the order file but not a product file");
    } else if (it->second) {
      result.problems.push_back(PrintableUtf8(path) + ": named twice in the order file");
    } else {
      it->second = true;
      result.ordered.push_back(path);
    }
  }
  for (const std::string& path : paths) {
    if (!placed.at(path)) result.ordered.push_back(path);
  }
  return result;
}

}  // namespace varnelo::publish
