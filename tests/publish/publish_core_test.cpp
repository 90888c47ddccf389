// The publisher's platform-free parts: the rules for relative paths and their
// order, the records and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "format/file_list.h"
#include "tools/publish/options.h"
#include "tools/publish/product_paths.h"
#include "tools/publish/publish_state.h"
#include "tools/publish/release_history.h"
#include "tools/publish/remote_name_query.h"

namespace varnelo::publish {
namespace {

// The entry rule itself is tested in tests/format/entry_rules_test.cpp; here,
// what the publisher adds: every problem named, each pair of names that
// differ in case once, and the names of the installer's list in any folder.
TEST(PublishPaths, EveryProblemNamedOnce) {
  // The 14 paths go in unsorted and come out as six accepted and eight refused, yet with seven
  // problems: a\y and a\z both fail because "a" clashes with "A", and that clash is told once. It
  // is told at a\y although a\z comes first in the input, so the outcome follows the sorted order,
  // not the order given.
  const CheckedPaths checked = CheckProductPaths(
      {"same\\x", "c\\f", "c\\d\\e", "c\\D", "b", "a\\z", "a\\y", "B", "A\\x", "docs\\con.txt",
       "x\\files.msgpack", "FILES.MSGPACK.TMP", "files.msgpack.bak", "log\\files.msgpack"});
  // Of two spellings the one that sorts first is kept, and capitals sort before small letters: A,
  // B and c\D stay while a, b and c\d are refused. The .bak name passes although the .TMP one does
  // not.
  const std::vector<std::string> accepted = {"A\\x",   "B", "c\\D", "c\\f", "files.msgpack.bak",
                                             "same\\x"};
  EXPECT_EQ(checked.accepted, accepted);
  const std::string kSameFile = ", and Windows would take both as one";
  const std::string kListName =
      ": is named like the installer's file list, which it would overwrite while unpacking";
  // A clash in a folder quotes the path up to that folder, as "c\d" for c\d\e, while a clash of
  // whole paths, as b with B, quotes just the other one. The entries must stay in byte order,
  // capitals first, to match the sorted copy below.
  const std::vector<std::string> problems = {
      "FILES.MSGPACK.TMP" + kListName,
      "a\\y: \"a\" differs only in letter case from \"A\"" + kSameFile,
      "b: differs only in letter case from \"B\"" + kSameFile,
      "c\\d\\e: \"c\\d\" differs only in letter case from \"c\\D\"" + kSameFile,
      "docs\\con.txt: has the name \"con.txt\", which Windows reserves for a device",
      "log\\files.msgpack: is the installer's own file list",
      "x\\files.msgpack" + kListName,
  };
  // The order in which problems are reported is left open, so a sorted copy is compared. A message
  // told twice would still fail, as the vectors would differ in length.
  std::vector<std::string> found = checked.problems;
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, problems);
}

TEST(PublishPathOrder, ComponentByComponent) {
  // Comparing whole strings byte by byte would put "a b" and "a.txt" before "a\a", because a space
  // and a dot are smaller than a backslash. PathLess compares the component "a" first, which is
  // shorter than "a b", so the contents of folder a stay together.
  std::vector<std::string> paths = {"b", "a b", "a\\z", "a.txt", "A", "a\\b\\c", "a\\a", "ab"};
  std::sort(paths.begin(), paths.end(), PathLess);
  const std::vector<std::string> expected = {"A",   "a\\a",  "a\\b\\c", "a\\z",
                                             "a b", "a.txt", "ab",      "b"};
  EXPECT_EQ(paths, expected);
}

TEST(PublishOrderFile, LinesCommentsAndSeparators) {
  // The input mixes what an order file may hold: a UTF-8 byte order mark, both kinds of line end,
  // a comment, a blank line, both separators and a last line without an end.
  const std::vector<std::string> parsed = ParseOrderFile(
      "\xef\xbb\xbf"
      "Zolmar.exe\r\n# comment\n\nbin/a.dll\r\nbin\\b.dll\n  x");
  // Slashes become backslashes so that the lines can match product paths. Leading spaces are kept
  // as part of the name, so "  x" is not the same as "x".
  const std::vector<std::string> expected = {"Zolmar.exe", "bin\\a.dll", "bin\\b.dll", "  x"};
  EXPECT_EQ(parsed, expected);
}

TEST(PublishOrderFile, NamedFirstThenSortedAndProblems) {
  const std::vector<std::string> paths = {"c", "a", "b\\z", "b\\y"};
  // The named paths lead in the order file's order, which puts b\y ahead of b\z although the input
  // has them the other way round. The paths not named, a and b\z, follow.
  OrderResult result = ApplyOrder(paths, {"c", "b\\y"});
  EXPECT_TRUE(result.problems.empty());
  EXPECT_EQ(result.ordered, (std::vector<std::string>{"c", "b\\y", "a", "b\\z"}));

  // The name that matches no path and the second "c" give one problem each. Neither adds an entry
  // and no path is lost: the result still holds four.
  result = ApplyOrder(paths, {"c", "missing", "c"});
  EXPECT_EQ(result.problems.size(), 2u);
  EXPECT_EQ(result.ordered.size(), paths.size());
}

TEST(PublishRecords, RoundTripAndDamagedLines) {
  // The values test the range of the last field: the first needs 64 bits and the second is
  // negative, and both must survive being written as text and read back.
  const PublishState state = {
      {"YWJj", {"900150983cd24fb0d6963f7d28e17f72", 129, 1700000000123456789}},
      {"5Zu)54mHXOagh)W_ly5wbmc(", {"d41d8cd98f00b204e9800998ecf8427e", 98, -5}},
  };
  EXPECT_EQ(ParseState(FormatState(state)), state);

  // Three damaged lines follow two good ones: too few fields, a digest that is not hexadecimal,
  // and a number with a letter after it. Each is skipped by itself and the good records stay,
  // unlike in a release history, which is refused whole.
  const std::string text = FormatState(state) +
                           "short\tline\n"
                           "YQ((\tNOTHEX0983cd24fb0d6963f7d28e17f72\t1\t2\n"
                           "YWI(\t900150983cd24fb0d6963f7d28e17f72\t1x\t2\n";
  EXPECT_EQ(ParseState(text), state);
  // Here the first 24 characters give way to another first line, and no record is read. An empty
  // text gives an empty state too, so a caller cannot tell the two apart by the result.
  EXPECT_TRUE(ParseState("another format\n" + FormatState(state).substr(24)).empty());
  EXPECT_TRUE(ParseState("").empty());
}

TEST(PublishCommandLine, Forms) {
  // A value may follow its option as the next argument or after an equals sign, and both forms can
  // be mixed in one command line.
  const CommandLine full = ParseCommandLine(
      {"--product", "p", "--repository=r", "--seven-zip-dll", "d", "--order", "o", "--jobs=3"});
  // An empty error means the line was accepted. ASSERT ends the test here otherwise, since the
  // checks of the options would then say little.
  ASSERT_EQ(full.error, "");
  EXPECT_EQ(full.options.product, "p");
  EXPECT_EQ(full.options.repository, "r");
  EXPECT_EQ(full.options.seven_zip_dll, "d");
  EXPECT_EQ(full.options.order_file, "o");
  EXPECT_EQ(full.options.jobs, 3u);
  // Neither patch option was given, so these are the defaults.
  EXPECT_EQ(full.options.patch_history, 10u);
  EXPECT_EQ(full.options.patch_memory_mib, 1024u);
  // Zero is a valid history depth, not a missing value, and 16 is the smallest patch memory taken:
  // the table of wrong lines below has 15 refused.
  const CommandLine patching =
      ParseCommandLine({"--product", "p", "--repository", "r", "--seven-zip-dll", "d",
                        "--patch-history=0", "--patch-memory", "16"});
  ASSERT_EQ(patching.error, "");
  EXPECT_EQ(patching.options.patch_history, 0u);
  EXPECT_EQ(patching.options.patch_memory_mib, 16u);

  // Neither a signing key nor --unsigned was given and the line still parses, so the parser does
  // not itself demand a choice between them.
  EXPECT_FALSE(full.options.signing_key);
  EXPECT_FALSE(full.options.unsigned_list);
  EXPECT_FALSE(full.options.new_signing_key);

  const CommandLine signed_run = ParseCommandLine(
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--signing-key=k"});
  ASSERT_EQ(signed_run.error, "");
  EXPECT_EQ(signed_run.options.signing_key, "k");
  // Seven days is the default when a key is given without --expires-in.
  EXPECT_EQ(signed_run.options.expires_in_days, 7u);
  EXPECT_FALSE(signed_run.options.rotate_to);
  EXPECT_FALSE(signed_run.options.refresh);
  const CommandLine rotating =
      ParseCommandLine({"--product", "p", "--repository", "r", "--seven-zip-dll", "d",
                        "--signing-key", "k", "--rotate-to=n", "--expires-in", "0"});
  ASSERT_EQ(rotating.error, "");
  EXPECT_EQ(rotating.options.rotate_to, "n");
  EXPECT_EQ(rotating.options.expires_in_days, 0u);
  // A refresh needs just the repository and the key, with no product or 7-Zip library. 3650 days
  // is the upper limit, as 3651 is refused below.
  const CommandLine refresh = ParseCommandLine({"--repository", "r", "--refresh", "--signing-key",
                                                "k", "--expires-in=3650", "--rotate-to", "n"});
  ASSERT_EQ(refresh.error, "");
  EXPECT_TRUE(refresh.options.refresh);
  EXPECT_EQ(refresh.options.repository, "r");
  EXPECT_EQ(refresh.options.signing_key, "k");
  EXPECT_EQ(refresh.options.expires_in_days, 3650u);
  EXPECT_EQ(refresh.options.rotate_to, "n");
  const CommandLine unsigned_run = ParseCommandLine(
      {"--unsigned", "--product", "p", "--repository", "r", "--seven-zip-dll", "d"});
  ASSERT_EQ(unsigned_run.error, "");
  EXPECT_TRUE(unsigned_run.options.unsigned_list);
  // Making a key is a run of its own, so it parses without a product or repository; adding those
  // is an error, as the table below shows.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--new-signing-key", "k"},
                                               std::vector<std::string>{"--new-signing-key=k"}}) {
    const CommandLine new_key = ParseCommandLine(args);
    ASSERT_EQ(new_key.error, "");
    EXPECT_EQ(new_key.options.new_signing_key, "k");
  }
  const CommandLine encode = ParseCommandLine({"--remote-name", "log\\files.msgpack"});
  ASSERT_EQ(encode.error, "");
  EXPECT_EQ(encode.options.remote_name_of, "log\\files.msgpack");
  EXPECT_FALSE(encode.options.path_of_remote_name);
  const CommandLine decode = ParseCommandLine({"--decode-remote-name=YQ(("});
  ASSERT_EQ(decode.error, "");
  EXPECT_EQ(decode.options.path_of_remote_name, "YQ((");
  EXPECT_FALSE(decode.options.remote_name_of);

  // The patch commands take exactly the three arguments after them, kept in the order given. There
  // is no form with an equals sign, and an empty path is refused.
  const CommandLine make_patch = ParseCommandLine({"--make-patch", "old", "new", "out"});
  ASSERT_EQ(make_patch.error, "");
  EXPECT_EQ(make_patch.options.patch_command, PatchCommand::kMake);
  EXPECT_EQ(make_patch.options.patch_paths, (std::vector<std::string>{"old", "new", "out"}));
  const CommandLine apply_patch = ParseCommandLine({"--apply-patch", "old", "patch", "out"});
  ASSERT_EQ(apply_patch.error, "");
  EXPECT_EQ(apply_patch.options.patch_command, PatchCommand::kApply);
  EXPECT_EQ(apply_patch.options.patch_paths, (std::vector<std::string>{"old", "patch", "out"}));
  EXPECT_EQ(full.options.patch_command, PatchCommand::kNone);

  EXPECT_TRUE(ParseCommandLine({"--help"}).options.help);
  // The lines fail for a few kinds of reason: a value missing, empty or out of range, a value
  // given to a plain switch, a required option left out, two modes mixed, or an option that makes
  // no sense in its mode. For example, --expires-in and --rotate-to need --signing-key, and
  // --refresh takes neither --jobs nor --order.
  const std::vector<std::vector<std::string>> wrong = {
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--signing-key"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--signing-key="},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--signing-key", "k",
       "--unsigned"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--unsigned=yes"},
      {"--new-signing-key"},
      {"--new-signing-key="},
      {"--new-signing-key", "k", "--product", "p", "--repository", "r", "--seven-zip-dll", "d"},
      {"--new-signing-key", "k", "--signing-key", "j"},
      {"--new-signing-key", "k", "--unsigned"},
      {"--remote-name"},
      {"--remote-name="},
      {"--remote-name", "a", "--decode-remote-name", "YQ(("},
      {"--remote-name", "a", "--product", "p", "--repository", "r", "--seven-zip-dll", "d"},
      {"--decode-remote-name"},
      {"--decode-remote-name", ""},
      {"--decode-remote-name", "YQ((", "--new-signing-key", "k"},
      {"--make-patch", "old", "new"},
      {"--make-patch=old", "new", "out"},
      {"--apply-patch", "old", "", "out"},
      {"--make-patch", "old", "new", "out", "--unsigned"},
      {"--apply-patch", "old", "patch", "out", "--make-patch", "a", "b", "c"},
      {},
      {"--product", "p", "--repository", "r"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--jobs", "0"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--jobs", "2x"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--patch-history", "-1"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--patch-history", "1001"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--patch-history"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--patch-memory", "15"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--patch-memory=1G"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "extra"},
      {"--product=", "--repository", "r", "--seven-zip-dll", "d"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--expires-in", "3"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--signing-key", "k",
       "--expires-in", "3651"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--rotate-to", "n"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--unsigned", "--rotate-to",
       "n"},
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--signing-key", "k",
       "--rotate-to="},
      {"--refresh"},
      {"--refresh", "--repository", "r"},
      {"--refresh", "--signing-key", "k"},
      {"--refresh=yes", "--repository", "r", "--signing-key", "k"},
      {"--refresh", "--repository", "", "--signing-key", "k"},
      {"--refresh", "--repository", "r", "--signing-key", "k", "--rotate-to", ""},
      {"--refresh", "--repository", "r", "--signing-key", "k", "--jobs", "2"},
      {"--refresh", "--repository", "r", "--signing-key", "k", "--order", "o"},
      {"--refresh", "--new-signing-key", "k"},
  };
  for (const auto& args : wrong) {
    // Only the presence of an error is checked, not its words, so a row should break one rule at a
    // time to prove anything about that rule.
    EXPECT_NE(ParseCommandLine(args).error, "") << ::testing::PrintToString(args);
  }
}

// Gives digests that are easy to tell apart by filling every byte with the same value.
Sha256Digest DigestOfByte(uint8_t byte) {
  Sha256Digest digest;
  digest.fill(byte);
  return digest;
}

// As text these sort A, C, D, B, not in the order of their names. The expected patch pairs below
// depend on that, so changing a value can change their order.
const std::string kMd5A = "0cc175b9c0f1b6a831c399e269772661";
const std::string kMd5B = "92eb5ffee6ae2fec3ad71c777531578f";
const std::string kMd5C = "4a8a08f09d37b73795649038408b5f33";
const std::string kMd5D = "8277e0910d750195b448797616e091ad";

TEST(ReleaseHistory, RoundTrip) {
  // Covers a release without files, a path with a space and paths outside ASCII, all of which must
  // come back unchanged.
  const ReleaseHistory history = {
      {DigestOfByte(0xA1), {{"Zolmar.exe", kMd5A}, {"图片\\标志.png", kMd5B}}},
      {DigestOfByte(0x07), {}},
      {DigestOfByte(0xFF), {{"a b\\c", kMd5C}}},
  };
  const std::string text = FormatReleaseHistory(history);
  // The heading line takes 26 characters with its line end and "release" with its tab another 8,
  // which makes 34.
  EXPECT_EQ(text.substr(0, 34), "varnelo-publish history 1\nrelease\t");
  EXPECT_EQ(ParseReleaseHistory(text), history);
  // An empty history still parses to a value. That keeps "no releases yet" apart from a refused
  // text, which gives no value at all.
  EXPECT_EQ(ParseReleaseHistory(FormatReleaseHistory({})), ReleaseHistory{});
}

// A history is trusted whole or not at all: a dropped line would move a
// file into the release before it.
TEST(ReleaseHistory, DamagedTextsAreRefusedWhole) {
  const std::string release = "release\t" + std::string(64, 'a') + "\n";
  const std::string header = "varnelo-publish history 1\n";
  const std::string file = kMd5A + "\tx.txt\n";
  // The undamaged text must parse first; otherwise the refusals below could come from a fault in
  // these shared pieces instead of from the damage.
  ASSERT_TRUE(ParseReleaseHistory(header + release + file));
  const std::string cases[] = {
      "",
      "varnelo-publish history 2\n" + release + file,              // another version
      header + file + release,                                     // a file before any release
      header + release + kMd5A + "\n",                             // no path
      header + release + kMd5A + "\t\n",                           // an empty path
      header + release + "0CC175B9C0F1B6A831C399E269772661\tx\n",  // not as written
      header + release + kMd5A.substr(1) + "\tx\n",                // a digit short
      header + "release\t" + std::string(63, 'a') + "\n",          // a digest a digit short
      header + "release\t" + std::string(64, 'g') + "\n",          // not hexadecimal
      header + release + kMd5A + "\tx.txt",                        // cut before its line ends
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ParseReleaseHistory(text)) << text;
  }
}

TEST(ReleaseHistory, WithReleaseKeepsTheNewest) {
  const Release a{DigestOfByte(1), {{"x", kMd5A}}};
  const Release b{DigestOfByte(2), {{"x", kMd5B}}};
  const Release c{DigestOfByte(3), {{"x", kMd5C}}};
  // The oldest release stands first and the new one goes to the end, so a limit of 2 drops a from
  // the front.
  EXPECT_EQ(WithRelease({a, b}, c, 2), (ReleaseHistory{b, c}));
  EXPECT_EQ(WithRelease({a, b}, c, 5), (ReleaseHistory{a, b, c}));
  // A release already in the history moves to the newest place before the limit is applied: with a
  // left at the front, a limit of 1 would keep c instead.
  EXPECT_EQ(WithRelease({a, b, c}, a, 1), (ReleaseHistory{a}));
  // The same list published again replaces its release.
  const Release b_again{DigestOfByte(2), {{"x", kMd5B}, {"y", kMd5D}}};
  // The releases are matched by the digest of their list: b_again has b's digest but one more
  // file, and its files are the ones kept.
  EXPECT_EQ(WithRelease({a, b}, b_again, 5), (ReleaseHistory{a, b_again}));
}

TEST(ReleaseHistory, PatchPairsFromTheSamePathsVersions) {
  // The oldest release comes first, so a depth of 1 looks at the last entry here.
  const ReleaseHistory earlier = {
      {DigestOfByte(1), {{"app.exe", kMd5A}, {"old name.dll", kMd5B}, {"same.txt", kMd5D}}},
      {DigestOfByte(2), {{"app.exe", kMd5B}, {"lib.dll", kMd5A}, {"same.txt", kMd5D}}},
      {DigestOfByte(3), {{"app.exe", kMd5A}, {"lib.dll", kMd5C}, {"same.txt", kMd5D}}},
  };
  const std::vector<ReleaseFile> current = {
      {"app.exe", kMd5C}, {"lib.dll", kMd5C}, {"new name.dll", kMd5C}, {"same.txt", kMd5D}};
  const struct {
    size_t depth;
    std::vector<PatchPair> pairs;
  } cases[] = {
      {0, {}},
      // lib.dll did not change since the newest release; a version seen in
      // two releases is one pair; a renamed file gets none.
      {1, {{kMd5A, kMd5C}}},
      {2, {{kMd5A, kMd5C}, {kMd5B, kMd5C}}},  // app.exe's B, and lib.dll's A merged in
      {3, {{kMd5A, kMd5C}, {kMd5B, kMd5C}}},
      {100, {{kMd5A, kMd5C}, {kMd5B, kMd5C}}},
  };
  for (const auto& c : cases) {
    // At depth 1, app.exe gives A to C. Depth 2 adds its B to C, and lib.dll's A to C is already
    // there. Depth 3 finds A to C once more, and old name.dll has no current file to lead to. The
    // unchanged same.txt gives nothing at any depth, and a depth beyond the three releases simply
    // uses them all.
    EXPECT_EQ(PatchPairsOf(earlier, current, c.depth), c.pairs) << "depth " << c.depth;
  }
  // Ordered by old, then new, as the index lists them.
  const std::vector<PatchPair> two_new = PatchPairsOf(
      {{DigestOfByte(1), {{"x", kMd5D}, {"y", kMd5C}}}}, {{"x", kMd5B}, {"y", kMd5A}}, 1);
  // The files x and y give D to B and C to A in that order, but C's text sorts before D's, so the
  // pair from y comes first.
  EXPECT_EQ(two_new, (std::vector<PatchPair>{{kMd5C, kMd5A}, {kMd5D, kMd5B}}));
  // Every digest in the history counts once, including D, whose file never changed and so has no
  // patch pair.
  EXPECT_EQ(VersionsOf(earlier), (std::set<std::string>{kMd5A, kMd5B, kMd5C, kMd5D}));
}

TEST(ReleaseHistory, ReleaseOfAServedList) {
  // The first digest is in capitals, which a history text would be refused for; here it is turned
  // into small letters, so the release can be compared with the publisher's own records.
  const std::string list = EncodeFileList({{"Zolmar.exe", "0CC175B9C0F1B6A831C399E269772661"},
                                           {"bad.txt", "not an md5"},
                                           {"图\\b.dll", kMd5B}});
  const std::optional<Release> release = ReleaseOfList(list, DigestOfByte(9));
  ASSERT_TRUE(release);
  // The digest is the one passed in, not one worked out from the list's text.
  EXPECT_EQ(release->list_sha256, DigestOfByte(9));
  // Digests as the publisher writes them; an entry without one left out.
  EXPECT_EQ(release->files,
            (std::vector<ReleaseFile>{{"Zolmar.exe", kMd5A}, {"图\\b.dll", kMd5B}}));
  // One bad entry is left out, but a text that is no list at all gives no release.
  EXPECT_FALSE(ReleaseOfList("not a list", DigestOfByte(9)));
}

// The names a maker reads in a server's log are the installer's: both ways,
// for the list's own path and paths across the old 57-byte line break.
TEST(PublishRemoteNames, BothWaysAsTheInstallerNamesThem) {
  // The names are the Base64 of the path's UTF-8 bytes with three characters exchanged: "+"
  // becomes ")", "/" becomes "_" and the padding "=" becomes "(". So "a", in Base64 "YQ==", is
  // named "YQ((".
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"a", "YQ(("},
      {"log\\files.msgpack", "bG9nXGZpbGVzLm1zZ3BhY2s("},
      {"说明.txt", "6K)05piOLnR4dA(("},
      {"\xE2\x80\xBE\xE2\x80\xBE\xE2\x80\xBF", "4oC)4oC)4oC_"},  // "+" and "/" in Base64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RemoteNameOfPath(c.path), c.name);
    EXPECT_EQ(PathOfRemoteName(c.name), c.path);
  }
  // The character takes three bytes in UTF-8. 57 bytes make 76 Base64 characters, just one full
  // line of the old kind; the other two lengths run past it.
  for (const size_t repeat : {19u, 40u, 63u}) {  // 57, 120 and 189 UTF-8 bytes
    std::string path;
    for (size_t i = 0; i < repeat; ++i) path += "长";
    const std::optional<std::string> name = RemoteNameOfPath(path);
    ASSERT_TRUE(name);
    // A line break would split the name, and the other three characters are those the naming
    // replaces.
    EXPECT_EQ(name->find_first_of("\r\n=+/"), std::string::npos) << *name;
    EXPECT_EQ(PathOfRemoteName(*name), path);
  }

  EXPECT_EQ(RemoteNameOfPath("\xFF.txt"), std::nullopt);  // not UTF-8
  // Decoding is strict: four of these differ from the valid "YQ((" only in padding, spacing or a
  // line end, and are still refused rather than repaired.
  for (const std::string_view name : {
           "7z.dll",    // the library's plain name
           "/w((",      // decodes to a byte that is not UTF-8
           "YQ==",      // Base64's own padding, not the installer's
           "YQ(",       // padding cut short
           "YQ((\r\n",  // a line break after the name
           "Y Q((",     // a character outside the alphabet
       }) {
    EXPECT_EQ(PathOfRemoteName(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace varnelo::publish
