// What a run accepts as its file list, with the maker's signatures checked by
// a stand-in: the signer found among the keys, lists refused for their
// signature, their age, their form and entries that cannot be placed, and a
// system that cannot check a signature told apart from a bad signature.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "format/file_list.h"
#include "format/signed_list.h"
#include "tests/core/fake_signatures.h"
#include "update/list_policy.h"

namespace varnelo {
namespace {

using test::FakeCheck;
using test::FakeKey;
using test::FakeSign;

// The policies in these tests hold the daily and backup keys. The stranger's key is never put in
// one, so a list signed with it must be refused even though its signature matches its own key.
const std::string kDaily = FakeKey('d');
const std::string kBackup = FakeKey('b');
const std::string kStranger = FakeKey('x');
const std::wstring kFolder = L"C:\\Zolmar\\";
constexpr uint64_t kPublished = 1'700'000'000;

// The second path holds letters outside ASCII, written here as UTF-8, so a reading that widened
// byte by byte would not give the expected wide text.
const std::vector<ListEntryToWrite> kEntries = {
    {"Zolmar.exe", "0cc175b9c0f1b6a831c399e269772661"},
    {"data\\Grüße.txt", "92eb5ffee6ae2fec3ad71c777531578f"},
};

// The signature is made over the exact bytes of the encoded part and then appended to those same
// bytes, so the part is encoded once and used for both. Callers change only what their case is
// about: the key, the time or the entries.
std::string SignedList(const std::string& key, uint64_t published = kPublished,
                       const std::vector<ListEntryToWrite>& entries = kEntries) {
  const std::string part = EncodeSignedListPart(entries, published);
  return AppendListSignature(part, FakeSign(key, part));
}

// The order of the keys matters: the daily key comes first, so a list signed by the backup key is
// recognised only after the daily one has been tried. Without a kept time there is no earlier list
// to be older than.
ListPolicy Keyed(std::optional<uint64_t> kept_published = std::nullopt) {
  return {{kDaily, kBackup}, kept_published, kFolder};
}

// A check that an unkeyed reading must never ask.
SignatureVerdict NotAsked(std::string_view, std::string_view, std::string_view) {
  // This marks the test as failed without ending it, so a verdict must still be returned to the
  // reading that asked.
  ADD_FAILURE() << "a signature was checked";
  return {};
}

// The keyed pass signs with the second key of the policy, so it also shows that the search goes on
// after a key that does not match.
TEST(ListPolicy, TakesTheEntriesInListOrderAsWideText) {
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "unkeyed");
    const std::string document = keyed ? SignedList(kBackup) : EncodeFileList(kEntries);
    const ListReading reading = keyed
                                    ? ReadFileList(document, Keyed(), FakeCheck)
                                    : ReadFileList(document, {{}, std::nullopt, kFolder}, NotAsked);
    // The message is evaluated only when the assertion fails, which is when a failure is present
    // to dereference. The size is asserted next because the checks below index the entries.
    ASSERT_FALSE(reading.failure) << to_string(*reading.failure);
    ASSERT_EQ(reading.entries.size(), 2u);
    EXPECT_EQ(reading.entries[0].relative_path, L"Zolmar.exe");
    EXPECT_EQ(reading.entries[0].expected_md5, L"0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(reading.entries[1].relative_path, L"data\\Gr\u00FC\u00DFe.txt");
    // The key the packs' index must be signed by too; none unkeyed.
    EXPECT_EQ(reading.signer_key, keyed ? kBackup : "");
  }
}

TEST(ListPolicy, AKeyedRunRefusesWhatItsKeysDidNotSignOrWhatIsOlderThanTheKeptList) {
  struct Case {
    const char* name;
    std::string document;
    std::optional<uint64_t> kept_published;
    std::optional<RunError> error;  // nullopt: accepted
  };
  const std::string part = EncodeSignedListPart(kEntries, kPublished);
  // The age limit is inclusive: a list published at 1'700'000'000 passes against a kept time of
  // 1'700'000'000 and is refused against 1'700'000'001. The last case carries a valid daily
  // signature and is still refused under the signature error, because its time is one past the
  // latest allowed.
  const Case cases[] = {
      {"signed by the daily key", SignedList(kDaily), std::nullopt, std::nullopt},
      {"signed by a key that is not the maker's", SignedList(kStranger), std::nullopt,
       RunError::kListSignature},
      {"a signature over other bytes", AppendListSignature(part, FakeSign(kDaily, "other")),
       std::nullopt, RunError::kListSignature},
      {"unsigned", EncodeFileList(kEntries), std::nullopt, RunError::kListSignature},
      {"as old as the kept list", SignedList(kDaily), kPublished, std::nullopt},
      {"newer than the kept list", SignedList(kDaily), kPublished - 1, std::nullopt},
      {"older than the kept list", SignedList(kDaily), kPublished + 1, RunError::kListRollback},
      {"a time no publisher writes", SignedList(kDaily, kLatestPublishedTime + 1), std::nullopt,
       RunError::kListSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListReading reading = ReadFileList(c.document, Keyed(c.kept_published), FakeCheck);
    if (c.error) {
      ASSERT_TRUE(reading.failure);
      EXPECT_EQ(reading.failure->error, *c.error) << to_string(*reading.failure);
      // A refusal hands over no entries, so a caller cannot go on with part of a refused list.
      EXPECT_TRUE(reading.entries.empty());
    } else {
      EXPECT_FALSE(reading.failure) << to_string(*reading.failure);
      EXPECT_EQ(reading.entries.size(), kEntries.size());
    }
  }
}

TEST(ListPolicy, ASystemThatCannotCheckASignatureIsNoVerdictOnTheList) {
  std::vector<std::string> asked;
  const RunSignatureCheck cannot_check = [&](std::string_view key, std::string_view,
                                             std::string_view) {
    // The key arrives as a view, so it is copied into a string that is still valid when the keys
    // are compared after the reading.
    asked.emplace_back(key);
    return SignatureVerdict{false, test::SystemCannotCheck()};
  };
  // The list is signed by the second key on purpose. If the failed check counted as a mere
  // mismatch, the reading would go on to the backup key and two keys would be recorded instead of
  // one.
  const ListReading reading = ReadFileList(SignedList(kBackup), Keyed(), cannot_check);
  ASSERT_TRUE(reading.failure);
  EXPECT_EQ(to_string(*reading.failure), to_string(test::SystemCannotCheck()));
  // The first failure ends the reading: no later key is tried.
  EXPECT_EQ(asked, std::vector<std::string>{kDaily});
  EXPECT_TRUE(reading.signer_key.empty());
}

TEST(ListPolicy, DocumentsThatAreNoListSayWhyAndWhere) {
  struct Case {
    const char* name;
    std::string document;
    RunError error;
    FileListProblem problem;
    std::wstring path;
    std::wstring detail;
  };
  // The literals are split because a hex escape takes in every hex digit after it: the f of
  // "files" would become part of \xa5. In MessagePack \x81 opens a map of one pair and \xa5 a text
  // of five bytes. A key that is not text counts as an unsafe path, not as a list problem, and is
  // reported by its value, here 7.
  const Case cases[] = {
      {"not MessagePack", "\xc1", RunError::kListUnreadable, FileListProblem::kMessagePack, L"",
       L""},
      {"no files",
       "\x81\xa4"
       "file\x80",
       RunError::kListUnreadable, FileListProblem::kNoFiles, L"", L""},
      {"a digest that is not text",
       "\x81\xa5"
       "files\x81\xa5"
       "a.txt\x05",
       RunError::kListUnreadable, FileListProblem::kValueNotText, L"a.txt", L""},
      {"a path that is not text",
       "\x81\xa5"
       "files\x81\x07\xa1"
       "a",
       RunError::kUnsafePath, FileListProblem::kNone, L"7", L"the key is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListReading reading = ReadFileList(c.document, {{}, std::nullopt, kFolder}, NotAsked);
    ASSERT_TRUE(reading.failure);
    EXPECT_EQ(reading.failure->error, c.error) << to_string(*reading.failure);
    EXPECT_EQ(reading.failure->list_problem, c.problem);
    EXPECT_EQ(reading.failure->path, c.path);
    EXPECT_EQ(reading.failure->detail, c.detail);
  }
  // The reader's place of the fault comes along for the log.
  const ListReading cut = ReadFileList(
      "\x81\xa5"
      "files\x81\xa1",
      {{}, std::nullopt, kFolder}, NotAsked);
  ASSERT_TRUE(cut.failure);
  // The last byte announces a text of one byte and the document ends there. The offset is only
  // required to lie past the start, so its exact value is not fixed here.
  EXPECT_EQ(cut.failure->list_problem, FileListProblem::kMessagePack);
  EXPECT_NE(cut.failure->list_msgpack_error, MsgPackError::kNone);
  EXPECT_GT(cut.failure->list_offset, 0u);
}

TEST(ListPolicy, TheFirstEntryThatCannotBePlacedRefusesTheWholeList) {
  // Every entry gets the same valid digest, so only its path can be the reason for a refusal.
  const std::string md5 = "0cc175b9c0f1b6a831c399e269772661";
  // A deep install folder: a path short enough for the repository's names
  // can still make a target too long for Windows.
  const std::wstring folder = L"C:\\" + std::wstring(150, L'f') + L"\\";
  // The longest target Windows takes without the long-path prefix.
  const std::string longest(kMaxPlainPathLength - 1 - folder.size(), 'n');
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::optional<RunError> error;  // nullopt: accepted
    std::wstring path;
    std::wstring detail;
  };
  // The folder has 3 + 150 + 1 = 154 characters, so the longest name brings the target to
  // kMaxPlainPathLength - 1, and one more character is refused. An unsafe path is reported as the
  // list spells it, an overlong target with the folder in front. Of two names that clash, the
  // later one is reported and the detail names the earlier.
  const Case cases[] = {
      {"a path out of the folder",
       {"a.txt", "..\\b.txt"},
       RunError::kUnsafePath,
       L"..\\b.txt",
       L"has a component \"..\""},
      {"the working folder",
       {"LOG\\files.state"},
       RunError::kUnsafePath,
       L"LOG\\files.state",
       L"lies in the installer's working folder \"log\""},
      {"names equal but for letter case",
       {"\xC3\x84.txt", "\xC3\xA4.txt"},
       RunError::kUnsafePath,
       L"\u00E4.txt",
       L"differs only in letter case from \"\u00C4.txt\", and Windows would take both as one"},
      {"the longest target", {longest}, std::nullopt, L"", L""},
      {"a target one character longer",
       {"a.txt", longest + "n"},
       RunError::kTargetPath,
       folder + std::wstring(longest.size() + 1, L'n'),
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ListEntryToWrite> entries;
    for (const std::string& path : c.paths) entries.push_back({path, md5});
    const ListReading reading =
        ReadFileList(EncodeFileList(entries), {{}, std::nullopt, folder}, NotAsked);
    // The accepted case ends here, since the checks below dereference the failure and the expected
    // error.
    if (!c.error) {
      EXPECT_FALSE(reading.failure) << to_string(*reading.failure);
      EXPECT_EQ(reading.entries.size(), entries.size());
      continue;
    }
    ASSERT_TRUE(reading.failure);
    EXPECT_EQ(reading.failure->error, *c.error) << to_string(*reading.failure);
    EXPECT_EQ(reading.failure->path, c.path);
    EXPECT_EQ(reading.failure->detail, c.detail);
    // Only an overlong target carries a system error code; paths refused by the list's own rules
    // leave it at zero.
    EXPECT_EQ(reading.failure->system_error,
              *c.error == RunError::kTargetPath ? kPathTooLongError : 0u);
    EXPECT_TRUE(reading.entries.empty());
  }
}

}  // namespace
}  // namespace varnelo
