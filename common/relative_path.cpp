/*
 * Judges a path by its text alone, without asking the file system: one template serves both string
 * widths and tests the first character, then every character, then each component between
 * separators.
 */
#include "common/relative_path.h"

namespace varnelo {

namespace {

template <typename Char>
bool IsSeparator(Char c) {
  return c == Char{'\\'} || c == Char{'/'};
}

// Blanks are passed over wherever they stand: ". ." matches, while "." and "..a" do not.
template <typename Char>
bool IsParentLike(std::basic_string_view<Char> component) {
  int dots = 0;
  for (Char c : component) {
    if (c == Char{'.'}) {
      ++dots;
    } else if (c != Char{' '}) {
      return false;
    }
  }
  return dots >= 2;
}

template <typename Char>
bool IsSafe(std::basic_string_view<Char> path) {
  if (!path.empty() && IsSeparator(path.front())) return false;
  for (Char c : path) {
    if (c == Char{':'} || c == Char{0}) return false;
  }
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (IsParentLike(path.substr(start, end - start))) return false;
    // Tested after the component check so that the last component is covered too; an empty path
    // ends here as true.
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace

bool IsSafeRelativePath(std::wstring_view path) { return IsSafe(path); }
bool IsSafeRelativePath(std::u16string_view path) { return IsSafe(path); }

}  // namespace varnelo
