// The one rule for the relative paths of a list, shared by the publisher and
// the installer, and the letter case it ignores.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/relative_path.h"
#include "common/utf8.h"
#include "common/windows_case.h"
#include "format/entry_rules.h"

namespace varnelo {
namespace {

using std::string_literals::operator""s;

// Checks a list of one path, so there is no earlier path to collide with and the answer depends on
// the path alone; nullopt means accepted.
std::optional<EntryProblem> ProblemOf(const std::string& utf8_path) {
  const std::optional<EntryRefusal> refusal = FindRefusedEntry(std::vector{utf8_path});
  if (!refusal) return std::nullopt;
  return refusal->problem;
}

// The string constructor repeats a single char; this repeats a character of several UTF-8 bytes.
std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(EntryRules, EachPathByItself) {
  struct Case {
    std::string path;
    std::optional<EntryProblem> problem;  // nullopt: may be installed
  };
  using P = EntryProblem;
  // One problem is reported for a path, so these rows also fix which rule wins: "a:b" is a drive,
  // not a forbidden character, and "log\files.msgpack" is the file list, not the working folder.
  // The length rule counts UTF-8 bytes of the whole path: 189 bytes give a remote name of 252
  // characters and 190 give 256, four for each three bytes begun. So 64 characters of three bytes
  // are too long, and so is "x\" with 233 letters.
  const Case cases[] = {
      {"a", std::nullopt},
      {"Zolmar.exe", std::nullopt},
      {"VarneloSetup.exe", std::nullopt},
      {"\xe5\x9b\xbe\xe7\x89\x87\\\xe6\xa0\x87\xe5\xbf\x97.png", std::nullopt},  // 图片\标志.png
      {".hidden", std::nullopt},
      {"a b\\c (1)_x.txt", std::nullopt},
      {"e\xcc\x81", std::nullopt},  // e with a combining accent
      {" leading blank", std::nullopt},
      {"CONx", std::nullopt},
      {"COM10", std::nullopt},
      {"console.txt", std::nullopt},
      {"x.con", std::nullopt},
      {"files.msgpack.bak", std::nullopt},
      {"logs\\a", std::nullopt},
      {"log.txt", std::nullopt},
      {"a\\log\\files.msgpack", std::nullopt},  // only the top-level working folder
      {"bin\\7z.dll", std::nullopt},            // only the top-level 7z.dll
      {"7z.dll.bak", std::nullopt},
      {std::string(56, 'a'), std::nullopt},
      {std::string(189, 'a'), std::nullopt},  // a remote name of 252 characters

      {"", P::kEmptyPath},
      {"\\a", P::kLeadingSeparator},
      {"/a", P::kLeadingSeparator},
      {"C:\\a", P::kDrive},
      {"c:a", P::kDrive},
      {"\xff.txt", P::kNotUtf8},
      {"a\xc0\xaf", P::kNotUtf8},  // an overlong "/"
      {"a\\\\b", P::kEmptyName},
      {"a\\", P::kEmptyName},
      {".", P::kDotName},
      {"..", P::kDotName},
      {"a\\..\\b", P::kDotName},
      {"a\\.\\b", P::kDotName},
      {"a\x01", P::kControlCharacter},
      {"tab\there", P::kControlCharacter},
      {"nul\0byte"s, P::kControlCharacter},
      {"a<b", P::kForbiddenCharacter},
      {"a>b", P::kForbiddenCharacter},
      {"a:b", P::kDrive},  // drive A, relative to its current folder
      {"ab:c", P::kForbiddenCharacter},
      {"a\\b:stream", P::kForbiddenCharacter},
      {"a\"b", P::kForbiddenCharacter},
      {"a/b", P::kForbiddenCharacter},
      {"a|b", P::kForbiddenCharacter},
      {"a?b", P::kForbiddenCharacter},
      {"a*b", P::kForbiddenCharacter},
      {"ends.", P::kTrailingDotOrBlank},
      {"ends ", P::kTrailingDotOrBlank},
      {"dir.\\x", P::kTrailingDotOrBlank},
      {"...", P::kTrailingDotOrBlank},
      {". .", P::kTrailingDotOrBlank},
      {"CON", P::kDeviceName},
      {"con.txt", P::kDeviceName},
      {"Con.tar.gz", P::kDeviceName},
      {"docs\\aux.txt", P::kDeviceName},
      {"Nul", P::kDeviceName},
      {"prn .txt", P::kDeviceName},
      {"COM1", P::kDeviceName},
      {"com9.log", P::kDeviceName},
      {"lpt9.log", P::kDeviceName},
      {"COM0", P::kDeviceName},
      {"LPT\xc2\xb9", P::kDeviceName},  // LPT with a superscript one
      {"conin$", P::kDeviceName},
      {"CONOUT$.txt", P::kDeviceName},
      {std::string(190, 'a'), P::kRemoteNameTooLong},
      {Repeat("\xe5\x9b\xbe", 64), P::kRemoteNameTooLong},  // 192 UTF-8 bytes
      {"x\\" + std::string(233, 'b'), P::kRemoteNameTooLong},
      {"log\\files.msgpack", P::kFileList},
      {"LOG\\Files.MSGPACK", P::kFileList},
      {"log", P::kWorkingFolder},
      {"Log\\other.txt", P::kWorkingFolder},
      {"log\\files.msgpack.tmp", P::kWorkingFolder},
      {"log\\1\\a.txt", P::kWorkingFolder},
      {"7z.dll", P::kArchiveLibrary},
      {"7Z.DLL", P::kArchiveLibrary},
  };
  for (const Case& c : cases) {
    // Some paths hold invalid UTF-8 or control characters, so the trace shows an escaped form.
    SCOPED_TRACE(PrintableUtf8(c.path));
    EXPECT_EQ(ProblemOf(c.path), c.problem);
    // Given as UTF-16, the same path meets the same rule.
    if (const auto wide = Utf8ToUtf16Strict(c.path)) {
      // Paths that are not valid UTF-8 have no strict UTF-16 form and skip this part; they are
      // checked above as bytes.
      const auto refusal = FindRefusedEntry(std::vector{*wide});
      EXPECT_EQ(refusal ? std::optional(refusal->problem) : std::nullopt, c.problem);
    }
  }
}

// Whatever IsSafeRelativePath refuses stays refused: every path of up to
// three components built from names that make paths unsafe.
TEST(EntryRules, RefusesEveryPathThatIsSafeRelativePathRefuses) {
  // Mixes bare dots, dots with blanks, drives and slashes with the harmless "a" and "x", so an
  // unsafe name also turns up behind and before a good one.
  const std::u16string names[] = {u"",    u".",  u"..", u". .",  u" ..", u"...", u"a",
                                  u"a:b", u"C:", u"/",  u"a/..", u".. ", u"x"};
  // Counts the paths that were really compared. If IsSafeRelativePath accepted everything, the
  // loop would assert nothing and still pass without this.
  size_t unsafe = 0;
  for (const auto& a : names) {
    for (const auto& b : names) {
      for (const auto& c : names) {
        // One, two and three components. Shorter paths come round again for each value of the
        // inner loops, and those repeats are counted too.
        for (const std::u16string& path : {a, a + u'\\' + b, a + u'\\' + b + u'\\' + c}) {
          // The demand goes one way: the entry rule may refuse more than IsSafeRelativePath, so a
          // path that function accepts is not checked here.
          if (IsSafeRelativePath(path)) continue;
          ++unsafe;
          EXPECT_TRUE(FindRefusedEntry(std::vector{path}).has_value()) << Utf16ToUtf8(path);
        }
      }
    }
  }
  // 13 names give 2,197 combinations of three paths each, 6,591 in all, so the bound leaves much
  // room for changes to the list.
  EXPECT_GT(unsafe, 1000u);
}

TEST(EntryRules, AgainstEarlierPathsOfTheList) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::optional<EntryProblem> problem;  // of the last path; the others are fine
    std::string part;                     // where it meets
    std::string earlier;                  // the earlier spelling
  };
  using P = EntryProblem;
  // `part` is the later path up to the component where the two meet, in its own spelling, and
  // `earlier` is the same stretch as first spelled: "c\d\e" after "c\D\x" gives "c\d" and "c\D".
  // Folding takes one code unit to one code unit, so a sharp s never becomes "SS", and the two
  // ways to write é stay different names.
  const Case cases[] = {
      {"file names", {"README.TXT", "readme.txt"}, P::kCaseCollision, "readme.txt", "README.TXT"},
      {"a folder, at its own level", {"A\\x", "a\\y"}, P::kCaseCollision, "a", "A"},
      {"a deeper folder", {"c\\D\\x", "c\\d\\e"}, P::kCaseCollision, "c\\d", "c\\D"},
      {"a file against a folder", {"A", "a\\b"}, P::kCaseCollision, "a", "A"},
      {"Latin-1 letters",
       {"\xc3\x84.txt", "\xc3\xa4.txt"},
       P::kCaseCollision,  // Ä, ä
       "\xc3\xa4.txt",
       "\xc3\x84.txt"},
      {"Greek", {"\xce\xa3", "\xcf\x82"}, P::kCaseCollision, "\xcf\x82", "\xce\xa3"},     // Σ, ς
      {"Cyrillic", {"\xd0\xaf", "\xd1\x8f"}, P::kCaseCollision, "\xd1\x8f", "\xd0\xaf"},  // Я, я
      {"full-width letters",
       {"\xef\xbc\xa1", "\xef\xbd\x81"},
       P::kCaseCollision,  // Ａ, ａ
       "\xef\xbd\x81",
       "\xef\xbc\xa1"},
      {"long s upper-cases to S", {"S", "\xc5\xbf"}, P::kCaseCollision, "\xc5\xbf", "S"},
      {"dotless i upper-cases to I", {"I", "\xc4\xb1"}, P::kCaseCollision, "\xc4\xb1", "I"},
      {"a file, then a folder of its name", {"a", "a\\b"}, P::kFileAndFolder, "a", "a"},
      {"a folder, then a file of its name", {"a\\b", "a"}, P::kFileAndFolder, "a", "a"},
      {"the same path twice is installed twice", {"a\\b", "a\\b"}, std::nullopt, "", ""},
      {"files of one folder", {"a\\b", "a\\c", "a\\d\\e"}, std::nullopt, "", ""},
      {"sharp s has no single upper-case letter", {"\xc3\x9f", "SS"}, std::nullopt, "", ""},
      {"no normalisation", {"e\xcc\x81", "\xc3\xa9"}, std::nullopt, "", ""},  // é twice
      // Windows folds code units; surrogates stay as they are.
      {"Deseret letters beyond the BMP",
       {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},
       std::nullopt,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<EntryRefusal> refusal = FindRefusedEntry(c.paths);
    // Must stop on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(refusal.has_value(), c.problem.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->problem, *c.problem);
    // The list is checked in order, and the refusal has to come at the last path; an earlier index
    // would mean that a path meant to be fine was refused.
    EXPECT_EQ(refusal->index, c.paths.size() - 1);
    EXPECT_EQ(refusal->path, c.paths.back());
    EXPECT_EQ(refusal->part, c.part);
    EXPECT_EQ(refusal->earlier, c.earlier);
    // Each refused list here has two paths, so the one it meets is the first.
    EXPECT_EQ(refusal->earlier_index, 0u);
  }
}

TEST(EntryRules, RefusedPathsAreNotRemembered) {
  // One checker for the whole test: it keeps the accepted paths and counts the calls, which is
  // what the indexes below rely on.
  EntryRuleChecker rule;
  EXPECT_EQ(rule.Check("Bad.").value().problem, EntryProblem::kTrailingDotOrBlank);
  // The index is 1 although "Bad." was refused, so refused paths take a number too and indexes
  // match positions in the caller's list.
  EXPECT_EQ(rule.Check("x\\con").value().index, 1u);
  // Neither "Bad." nor "x\con" is in the list, so nothing meets them.
  EXPECT_FALSE(rule.Check("bad"));
  // Had "x\con" been kept, its folder "x" would collide with this file name by letter case.
  EXPECT_FALSE(rule.Check("X"));
  // Given as UTF-16, it still meets "bad", given as UTF-8, so both forms share one memory. It is
  // the fifth call, index 4, and "bad" was the third, index 2.
  const std::optional<EntryRefusal> refusal = rule.Check(u"BAD");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->index, 4u);
  EXPECT_EQ(refusal->earlier_index, 2u);
}

// The texts the publisher shows, and that logs carry.
TEST(EntryRules, DescriptionsNameThePathAndTheReason) {
  struct Case {
    std::vector<std::string> paths;
    const char* text;
  };
  // The text is the path, a colon and the reason, with unprintable bytes escaped, such as \x0A for
  // a newline. When two paths meet at a folder above the last name, the reason first quotes that
  // part: "a\y" after "A\x" names "a", while "a" after "A" does not repeat itself.
  const Case cases[] = {
      {{""}, ": is empty"},
      {{"\\a"}, "\\a: begins with a backslash"},
      {{"C:\\a"}, "C:\\a: carries a drive"},
      {{"a\xff"}, "a\\xFF: has a name that is not valid UTF-8"},
      {{"a\\\\b"}, "a\\\\b: has an empty name"},
      {{"a\\..\\b"}, "a\\..\\b: has a component \"..\""},
      {{"a\nb"}, "a\\x0Ab: has a control character (0x0A) in a name"},
      {{"a\\b*"}, "a\\b*: has the character '*' in a name, which Windows does not allow"},
      {{"sub \\x"}, "sub \\x: has a name ending in a dot or blank, which Windows drops"},
      {{"docs\\Con.tar.gz"},
       "docs\\Con.tar.gz: has the name \"Con.tar.gz\", which Windows reserves for a device"},
      {{std::string(190, 'a')},
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaa: is 190 UTF-8 bytes long; its remote name of 256 characters would pass 255, the "
       "longest file name a repository's file system holds"},
      {{"log\\files.msgpack"}, "log\\files.msgpack: is the installer's own file list"},
      {{"log\\x"}, "log\\x: lies in the installer's working folder \"log\""},
      {{"7z.dll"}, "7z.dll: is the installer's own 7z.dll"},
      {{"A", "a"}, "a: differs only in letter case from \"A\", and Windows would take both as one"},
      {{"A\\x", "a\\y"},
       "a\\y: \"a\" differs only in letter case from \"A\", and Windows would take both as one"},
      {{"a", "a\\b"},
       "a\\b: \"a\" is a file of an earlier path, and Windows cannot hold a file and a folder of "
       "one name"},
      {{"a\\b", "a"},
       "a: is a folder of an earlier path, and Windows cannot hold a file and a folder of one "
       "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<EntryRefusal> refusal = FindRefusedEntry(c.paths);
    ASSERT_TRUE(refusal);
    // Compares the full text, so any change of wording has to be made here as well.
    EXPECT_EQ(DescribeEntryRefusal(*refusal), c.text);
  }
}

TEST(EntryRules, EveryProblemHasItsOwnShortName) {
  // Holds views, not copies, so it relies on to_string returning text that outlives the loop.
  std::set<std::string_view> names;
  // Runs from kEmptyPath to kFileAndFolder; a problem added outside these two bounds would not be
  // tested.
  for (int p = static_cast<int>(EntryProblem::kEmptyPath);
       p <= static_cast<int>(EntryProblem::kFileAndFolder); ++p) {
    const std::string_view name = to_string(static_cast<EntryProblem>(p));
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

TEST(EntryRules, OneNameAlone) {
  // CheckEntryName judges one component, without the rules tied to a place in the path or to
  // earlier paths.
  EXPECT_FALSE(CheckEntryName("a.txt"));
  EXPECT_FALSE(CheckEntryName("log"));  // a folder "log" below the top is fine
  struct Case {
    std::string name;
    EntryProblem problem;
  };
  // The same text can get another answer than as a path: an empty string is an empty name here,
  // not an empty path, and "a\b" is refused because the backslash no longer separates anything.
  const Case cases[] = {
      {"", EntryProblem::kEmptyName},
      {"..", EntryProblem::kDotName},
      {"a\\b", EntryProblem::kForbiddenCharacter},  // a backslash inside one name
      {"\xfe", EntryProblem::kNotUtf8},
      {"aux", EntryProblem::kDeviceName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PrintableUtf8(c.name));
    const std::optional<EntryRefusal> refusal = CheckEntryName(c.name);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->problem, c.problem);
  }
  // The reason comes without the path and colon that DescribeEntryRefusal puts before it, for
  // callers that show the name themselves.
  EXPECT_EQ(EntryRefusalReason(*CheckEntryName("a\\b")),
            "has the character '\\' in a name, which Windows does not allow");
}

TEST(WindowsCase, SimpleUpperCaseOfEachCodeUnit) {
  struct Case {
    char16_t from;
    char16_t to;
  };
  // Equal values mean the unit is left alone, as for ß, whose upper case would be two letters, and
  // for surrogates. Both sigmas go to 0x3A3, so names that differ in them collide. A mapping may
  // leave its block, as 0xFF to 0x178 does, so adding a fixed offset within Latin-1 would be
  // wrong.
  const Case cases[] = {
      {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},     {u'0', u'0'},
      {u'_', u'_'},     {0xE4, 0xC4},     {0xFF, 0x178},    {0xDF, 0xDF},      // ä ÿ ß
      {0xB5, 0x39C},    {0x131, u'I'},    {0x17F, u'S'},    {0x3C2, 0x3A3},    // µ ı ſ ς
      {0x3C3, 0x3A3},   {0x44F, 0x42F},   {0x1F80, 0x1F88}, {0xFF41, 0xFF21},  // σ я ᾀ ａ
      {0x2C65, 0x023A}, {0xAB70, 0x13A0}, {0x4E00, 0x4E00}, {0xD801, 0xD801},  // ⱥ, Cherokee, 一
      {0xDC28, 0xDC28}, {0x0130, 0x0130}, {0x01C5, 0x01C4}, {0x01C6, 0x01C4},  // İ stays, ǅ ǆ
  };
  for (const Case& c : cases) {
    // Printed as a number, since a lone surrogate is no character to print.
    SCOPED_TRACE(static_cast<int>(c.from));
    EXPECT_EQ(WindowsUpperCase(c.from), c.to);
  }
  // The overload for strings maps unit by unit, so the length stays the same and characters
  // without a mapping, here ß, pass through.
  EXPECT_EQ(WindowsUpperCase(u"Zolmar.exe \u00e4\u00df"), u"ZOLMAR.EXE \u00c4\u00df");
}

TEST(WindowsCase, UpperCaseIsStableAndStaysInTheBasicPlane) {
  size_t mapped = 0;
  // The counter is wider than the code unit on purpose: a char16_t would wrap from 0xFFFF to 0 and
  // the loop would never end.
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    const char16_t upper = WindowsUpperCase(static_cast<char16_t>(c));
    if (upper == c) continue;
    ++mapped;
    // Mapping twice must equal mapping once; otherwise a name already folded could compare
    // differently from one folded for the first time.
    EXPECT_EQ(WindowsUpperCase(upper), upper) << std::hex << static_cast<int>(c);
    // With the next line: no unit turns into a surrogate and no surrogate is changed, so folding
    // neither breaks a surrogate pair nor forms a new one.
    EXPECT_FALSE(upper >= 0xD800 && upper <= 0xDFFF) << std::hex << static_cast<int>(c);
    EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF) << std::hex << static_cast<int>(c);
  }
  // Guards against an empty mapping, with which the loop would skip each unit and pass without
  // checking anything.
  EXPECT_GT(mapped, 1000u);
}

}  // namespace
}  // namespace varnelo
