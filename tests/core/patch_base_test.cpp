// Whether a patch may be applied to the installed file in place: only to the
// version it starts from, as the file's check knew it, and only while the
// file is still the one that check saw.
#include "update/patch_base.h"

#include <gtest/gtest.h>

namespace varnelo {
namespace {

TEST(PatchBase, OnlyTheVersionThePatchStartsFromStillInPlace) {
  const Md5Digest v1{1};
  const Md5Digest v2{2};
  const FileStamp checked{25, 133000000000000000ull, 7, 42};
  FileStamp rewritten = checked;
  rewritten.last_write += 10000000;  // written again a second later, same size
  FileStamp replaced = checked;
  replaced.file_index = 43;  // another file renamed over it
  FileStamp longer = checked;
  longer.size = 26;
  const struct {
    const char* what;
    PatchBase base;
    std::optional<FileStamp> now;
    PatchBaseVerdict verdict;
  } cases[] = {
      {"the version it starts from, unchanged", {v1, v1, checked}, checked,
       PatchBaseVerdict::kFits},
      {"another version", {v1, v2, checked}, checked, PatchBaseVerdict::kOtherVersion},
      {"written again since its check", {v1, v1, checked}, rewritten,
       PatchBaseVerdict::kChangedSince},
      {"another file under its name", {v1, v1, checked}, replaced,
       PatchBaseVerdict::kChangedSince},
      {"grown since its check", {v1, v1, checked}, longer, PatchBaseVerdict::kChangedSince},
      {"gone since its check", {v1, v1, checked}, std::nullopt, PatchBaseVerdict::kUnknown},
      {"no digest known", {v1, std::nullopt, checked}, checked, PatchBaseVerdict::kUnknown},
      {"no stamp known", {v1, v1, std::nullopt}, checked, PatchBaseVerdict::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_string(JudgePatchBase(c.base, c.now)), std::string(to_string(c.verdict)));
  }
}

}  // namespace
}  // namespace varnelo
