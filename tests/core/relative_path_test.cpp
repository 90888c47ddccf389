/*
 * Runs one table of wide paths through IsSafeRelativePath and compares each answer with the
 * expected one, so a new rule needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/relative_path.h"

namespace varnelo {
namespace {

TEST(RelativePath, OnlyPathsBelowTheFolder) {
  struct Case {
    std::wstring path;
    bool safe;
  };
  // Double dots are refused only when they fill a whole component: a..b\c.dll passes, but
  // sub\..\name.dll and the space-padded sub\.. \name.dll do not. The last two rows pass their
  // lengths, 4 and 13, because a plain literal would end at the embedded NUL.
  const Case cases[] = {
      {L"name.dll", true},
      {L"sub\\name.dll", true},
      {L"sub/name.dll", true},
      {L"..name.dll", true},
      {L"name..dll", true},
      {L"a..b\\c.dll", true},
      {L"a\\.\\b.dll", true},
      {L"中文\\名称.dll", true},
      {L"..", false},
      {L"..\\name.dll", false},
      {L"../name.dll", false},
      {L"sub\\..\\name.dll", false},
      {L"a\\..\\..\\b", false},
      {L"a/../../b", false},
      {L"sub\\..", false},
      {L"sub\\...\\name.dll", false},
      {L"sub\\.. \\name.dll", false},
      {L"a\\. .\\b", false},
      {L"\\name.dll", false},
      {L"/name.dll", false},
      {L"\\\\server\\share\\name.dll", false},
      {L"\\\\?\\C:\\name.dll", false},
      {L"C:\\name.dll", false},
      {L"C:name.dll", false},
      {L"name.dll:stream", false},
      {std::wstring(L"..\0x", 4), false},
      {std::wstring(L"name.dll\0..\\x", 13), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << std::string(c.path.begin(), c.path.end());
  }
}

}  // namespace
}  // namespace varnelo
