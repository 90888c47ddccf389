// Whether an installed file already is the one its list entry names: the
// record vouches for a file whose stamp it holds, a file it cannot vouch for
// is read, a missing one is never read, and the digest a patch starts from
// is kept whatever the verdict.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "update/fetching/installed_check.h"

namespace varnelo {
namespace {

const std::wstring kListed = L"0cc175b9c0f1b6a831c399e269772661";
const std::wstring kOlder = L"92eb5ffee6ae2fec3ad71c777531578f";
const ListEntry kEntry{L"data\\Gr\u00FC\u00DFe.txt", kListed};

Md5Digest Md5(const std::wstring& hex) {
  return *Md5DigestFromHex(std::string(hex.begin(), hex.end()));
}

FileStamp Stamp(uint64_t last_write) { return {1234, last_write, 0xABCD, 77}; }

constexpr uint64_t kWritten = 130'000'000'000'000'000;  // FILETIME ticks, in 2012
const FileStamp kRecordedStamp = Stamp(kWritten - 10 * kRacyWindowTicks);

// A record written at kWritten holding `md5` for the entry at kRecordedStamp.
FileStateLookup RecordOf(const std::wstring& md5) {
  const std::vector<RecordedFile> files = {
      {"data\\Gr\xC3\xBC\xC3\x9F"
       "e.txt",
       kRecordedStamp, std::string(md5.begin(), md5.end())}};
  return FileStateLookup(files, kWritten);
}

TEST(InstalledCheck, TheRecordVouchesForAStampItHoldsAndAnythingElseIsRead) {
  struct Case {
    const char* name;
    std::optional<FileStamp> stamp;  // nullopt: no such file
    FileStateLookup record;
    std::optional<std::wstring> read;  // what reading the file gives; nullopt: unreadable
    bool read_asked;
    bool installed;
    std::optional<Md5Digest> md5;
  };
  const FileStamp changed = Stamp(kWritten - 5 * kRacyWindowTicks);
  const Case cases[] = {
      {"missing", std::nullopt, RecordOf(kListed), kListed, false, false, std::nullopt},
      {"recorded as listed", kRecordedStamp, RecordOf(kListed), std::nullopt, false, true,
       Md5(kListed)},
      {"recorded as listed, but changed since", changed, RecordOf(kListed), kOlder, true, false,
       Md5(kOlder)},
      {"recorded as another version, now the listed one", kRecordedStamp, RecordOf(kOlder), kListed,
       true, true, Md5(kListed)},
      // The version a patch starts from is still known.
      {"recorded as another version, unreadable", kRecordedStamp, RecordOf(kOlder), std::nullopt,
       true, false, Md5(kOlder)},
      {"no record, read as listed", kRecordedStamp, FileStateLookup(), kListed, true, true,
       Md5(kListed)},
      {"no record, unreadable", kRecordedStamp, FileStateLookup(), std::nullopt, true, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    const InstalledCheck check = JudgeInstalledFile(kEntry, c.stamp, c.record, [&] {
      asked = true;
      return c.read;
    });
    EXPECT_EQ(asked, c.read_asked);
    EXPECT_EQ(check.installed, c.installed);
    EXPECT_EQ(check.md5, c.md5);
    // The stamp is the one taken before the content was judged.
    EXPECT_EQ(check.stamp, c.stamp);
  }
}

}  // namespace
}  // namespace varnelo
