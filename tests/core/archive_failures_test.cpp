// The names of the archive steps' failures: one spelling for all (lower-case
// words joined by hyphens), and no two failures of a step under one name, so
// that a log line tells them apart.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archives/archive_failures.h"

namespace varnelo {
namespace {

bool IsHyphenatedLowerCase(const std::string& name) {
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  char previous = 0;
  for (const char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!word && !(c == '-' && previous != '-')) return false;
    previous = c;
  }
  return true;
}

TEST(ArchiveFailures, EachStepNamesItsFailuresApartInOneSpelling) {
  const struct {
    const char* step;
    std::vector<std::string> names;
  } steps[] = {
      {"loading the library",
       {to_string(SevenZipLoadResult::kLoaded), to_string(SevenZipLoadResult::kFileUnreadable),
        to_string(SevenZipLoadResult::kDigestMismatch), to_string(SevenZipLoadResult::kLoadFailed),
        to_string(SevenZipLoadResult::kExportMissing)}},
      {"unpacking",
       {to_string(UnpackError::kNone), to_string(UnpackError::kNoArchive),
        to_string(UnpackError::kLibraryUnusable), to_string(UnpackError::kNotAnArchive),
        to_string(UnpackError::kItemMissing), to_string(UnpackError::kTooLarge),
        to_string(UnpackError::kDiskReserve), to_string(UnpackError::kWriteFailed),
        to_string(UnpackError::kExtractFailed), to_string(UnpackError::kStopped)}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    std::set<std::string> seen;
    for (const std::string& name : s.names) {
      EXPECT_TRUE(IsHyphenatedLowerCase(name)) << name;
      EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    }
  }
  EXPECT_EQ(std::string(to_string(UnpackError::kNotAnArchive)), "not-an-archive");
  EXPECT_EQ(std::string(to_string(SevenZipLoadResult::kDigestMismatch)), "digest-mismatch");
}

}  // namespace
}  // namespace varnelo
