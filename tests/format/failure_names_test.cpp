// The names of the format layer's and common/'s failures (format/
// format_failures.h, common/common_failures.h): every value of every enum
// has its own, spelt as lower-case words joined by hyphens, so that logs and
// test output read one way.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "common/common_failures.h"
#include "format/format_failures.h"

namespace varnelo {
namespace {

// Empty names and hyphens at either end are refused before the loop, which then has to judge
// single characters and doubled hyphens only.
bool IsHyphenatedLowerCase(const std::string& name) {
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool word_character = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // A hyphen passes only after a word character: "too-deep" is accepted, "too--deep" fails at
    // its second hyphen. Reading name[i - 1] depends on the check above, since a hyphen at index 0
    // would make the index wrap.
    if (!word_character && !(c == '-' && name[i - 1] != '-')) return false;
  }
  return true;
}

// Each enum is walked by casting integers from 0 to its last value. If a named value is added
// after that one, the "?" check fails until the row is brought up to date.
TEST(FailureNames, EveryValueHasItsOwnHyphenatedLowerCaseName) {
  struct Case {
    const char* enumeration;
    int last;  // the last value; every enum starts at 0
    // One signature for all the enums: the lambda casts the integer back, and the cast's type
    // picks the to_string overload.
    std::function<std::string(int)> name;
  };
  const Case cases[] = {
      {"MsgPackError", static_cast<int>(MsgPackError::kOutOfMemory),
       [](int v) { return to_string(static_cast<MsgPackError>(v)); }},
      {"FileListProblem", static_cast<int>(FileListProblem::kPublishedNegative),
       [](int v) { return to_string(static_cast<FileListProblem>(v)); }},
      {"SignedListForm", static_cast<int>(SignedListForm::kNoSignatureAtEnd),
       [](int v) { return to_string(static_cast<SignedListForm>(v)); }},
      {"PackIndexProblem", static_cast<int>(PackIndexProblem::kPatchOrder),
       [](int v) { return to_string(static_cast<PackIndexProblem>(v)); }},
      {"ListTimestampProblem", static_cast<int>(ListTimestampProblem::kBadRotation),
       [](int v) { return to_string(static_cast<ListTimestampProblem>(v)); }},
      {"TimestampVerdict", static_cast<int>(TimestampVerdict::kOlderVersion),
       [](int v) { return to_string(static_cast<TimestampVerdict>(v)); }},
      {"TrustFloorProblem", static_cast<int>(TrustFloorProblem::kBadRotation),
       [](int v) { return to_string(static_cast<TrustFloorProblem>(v)); }},
      {"BinaryPatchError", static_cast<int>(BinaryPatchError::kWriteFailed),
       [](int v) { return to_string(static_cast<BinaryPatchError>(v)); }},
      {"EntryProblem", static_cast<int>(EntryProblem::kFileAndFolder),
       [](int v) { return to_string(static_cast<EntryProblem>(v)); }},
  };
  for (const Case& c : cases) {
    // The set starts empty for each enum, so names must differ within an enum but two enums may
    // share one.
    std::set<std::string> names;
    for (int v = 0; v <= c.last; ++v) {
      const std::string name = c.name(v);
      // A value inside the range without a name fails here as well, because "?" is not a word
      // character.
      EXPECT_TRUE(IsHyphenatedLowerCase(name)) << c.enumeration << " " << v << ": " << name;
      EXPECT_TRUE(names.insert(name).second) << c.enumeration << " repeats " << name;
    }
    // A value past the last has no name of its own.
    EXPECT_EQ(c.name(c.last + 1), "?") << c.enumeration;
  }
}

// The shape check would accept any well-formed word, so some exact spellings are fixed here. A
// name need not follow its enumerator: kItemOutsidePack reads "item-outside-its-pack".
TEST(FailureNames, SpeltAsLogsShowThem) {
  EXPECT_STREQ(to_string(ListTimestampProblem::kWrongMagic), "wrong-magic");
  EXPECT_STREQ(to_string(PackIndexProblem::kItemOutsidePack), "item-outside-its-pack");
  EXPECT_STREQ(to_string(TimestampVerdict::kBadSignature), "bad-signature");
  EXPECT_STREQ(to_string(MsgPackError::kTooDeep), "too-deep");
  EXPECT_STREQ(to_string(EntryProblem::kDeviceName), "device-name");
}

}  // namespace
}  // namespace varnelo
