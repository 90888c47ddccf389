#include "common/relative_path.h"

namespace varnelo {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsParentLike(std::wstring_view component) {
  int dots = 0;
  for (wchar_t c : component) {
    if (c == L'.') {
      ++dots;
    } else if (c != L' ') {
      return false;
    }
  }
  return dots >= 2;
}

}  // namespace

bool IsSafeRelativePath(std::wstring_view path) {
  if (!path.empty() && IsSeparator(path.front())) return false;
  if (path.find_first_of(std::wstring_view(L":\0", 2)) != std::wstring_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (IsParentLike(path.substr(start, end - start))) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace varnelo
