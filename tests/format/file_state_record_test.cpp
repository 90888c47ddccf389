/*
 * Checks that file stamps and MD5 digests survive being written to a record and parsed back, and
 * that a lookup gives out a digest under narrow conditions. The round trip and damage tests share
 * the entries of Sample(). The lookup tests build FileStateLookup straight from entries plus the
 * record's time, since that time decides whether a matching stamp counts.
 */
#include "format/file_state_record.h"

#include <gtest/gtest.h>

namespace varnelo {
namespace {

const std::string kMd5A = "0123456789abcdef0123456789abcdef";
const std::string kMd5B = "fedcba9876543210fedcba9876543210";

// The second entry covers the awkward values: a path with spaces and non-ASCII letters, an empty
// file, zero volume and file ID.
std::vector<RecordedFile> Sample() {
  return {
      {"Zolmar.exe", {1300, 133500000000000000ull, 0xDEADBEEF, 0x0001000000000042ull}, kMd5A},
      {"data\\深 层\\read me.txt", {0, 1, 0, 0}, kMd5B},
  };
}

TEST(FileStateRecord, ReadsBackWhatItWrote) {
  const std::optional<std::vector<RecordedFile>> read =
      ParseFileStateRecord(FormatFileStateRecord(Sample()));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*read)[i].relative_path, Sample()[i].relative_path);
    EXPECT_EQ((*read)[i].stamp, Sample()[i].stamp);
    EXPECT_EQ((*read)[i].md5, Sample()[i].md5);
  }
  EXPECT_EQ(ParseFileStateRecord(FormatFileStateRecord({}))->size(), 0u);
}

// Any damage drops the whole record: one byte changed anywhere, a record cut
// short or grown, and bytes that are no record at all.
TEST(FileStateRecord, AnyDamageIsNoRecord) {
  const std::string good = FormatFileStateRecord(Sample());
  for (size_t i = 0; i < good.size(); ++i) {
    std::string damaged = good;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(ParseFileStateRecord(damaged).has_value()) << "byte " << i;
  }
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(ParseFileStateRecord(good.substr(0, length)).has_value()) << length;
  }
  EXPECT_FALSE(ParseFileStateRecord(good + "\n").has_value());
  EXPECT_FALSE(ParseFileStateRecord(std::string(200, '\0')).has_value());
  // The f is spelled \x66 because a plain f after \xa5 would be read as one more hex digit of that
  // escape.
  EXPECT_FALSE(ParseFileStateRecord("\x83\xa5\x66iles garbage").has_value());
}

TEST(FileStateRecord, LookupTrustsOnlyTheSameStampWrittenWellBeforeTheRecord) {
  const FileStamp recorded{1300, 100'000'000, 7, 42};
  // The earliest record time at which the stamp counts. The bound is inclusive: `written` passes,
  // and `written - 1`, one tick short, does not.
  const uint64_t written = recorded.last_write + kRacyWindowTicks;
  const FileStateLookup lookup({{"a.dll", recorded, kMd5A}}, written);
  struct Case {
    const char* what;
    std::string path;
    FileStamp now;
    uint64_t record_written;
    bool trusted;
  };
  const Case cases[] = {
      {"same stamp, 2 s before the record", "a.dll", recorded, written, true},
      {"same stamp, well before", "a.dll", recorded, written + 50'000'000, true},
      {"written within 2 s of the record", "a.dll", recorded, written - 1, false},
      {"written at the record's time", "a.dll", recorded, recorded.last_write, false},
      {"record older than the file", "a.dll", recorded, recorded.last_write - 1, false},
      {"other size", "a.dll", {1301, 100'000'000, 7, 42}, written, false},
      {"other time", "a.dll", {1300, 100'000'001, 7, 42}, written, false},
      {"other volume", "a.dll", {1300, 100'000'000, 8, 42}, written, false},
      {"other file ID", "a.dll", {1300, 100'000'000, 7, 43}, written, false},
      {"not recorded", "A.dll", recorded, written, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record time belongs to the lookup, so each case builds its own. With a record time of
    // last_write - 1, an unsigned age would wrap to a huge number, yet the case must come out
    // untrusted.
    const FileStateLookup at({{"a.dll", recorded, kMd5A}}, c.record_written);
    const std::string* md5 = at.TrustedMd5(c.path, c.now);
    EXPECT_EQ(md5 != nullptr, c.trusted);
    if (md5) {
      EXPECT_EQ(*md5, kMd5A);
    }
  }
  EXPECT_EQ(FileStateLookup().TrustedMd5("a.dll", recorded), nullptr);
  EXPECT_NE(lookup.TrustedMd5("a.dll", recorded), nullptr);
}

// What an update will stage, estimated before anything is fetched.
TEST(FileStateRecord, SizeOfARecordedFileWhoseListedDigestDiffers) {
  // Record time 0 lies before write time 1, so TrustedMd5 would refuse this stamp. The size is
  // reported all the same.
  const FileStateLookup lookup({{"a.dll", {1300, 1, 7, 42}, kMd5A}}, 0);
  EXPECT_EQ(lookup.RecordedSizeIfChanged("a.dll", kMd5A), 0u);
  EXPECT_EQ(lookup.RecordedSizeIfChanged("a.dll", std::string(32, 'f')), 1300u);
  // 0 stands for an unrecorded file as well as for an unchanged one.
  EXPECT_EQ(lookup.RecordedSizeIfChanged("b.dll", std::string(32, 'f')), 0u);
}

}  // namespace
}  // namespace varnelo
