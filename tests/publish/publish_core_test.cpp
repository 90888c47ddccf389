// The publisher's platform-free parts: the rules for relative paths and their
// order, the records and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/publish/options.h"
#include "tools/publish/product_paths.h"
#include "tools/publish/publish_state.h"
#include "tools/publish/remote_name_query.h"

namespace varnelo::publish {
namespace {

// The entry rule itself is tested in tests/core/entry_rules_test.cpp; here,
// what the publisher adds: every problem named, each pair of names that
// differ in case once, and the names of the installer's list in any folder.
TEST(PublishPaths, EveryProblemNamedOnce) {
  const CheckedPaths checked = CheckProductPaths(
      {"same\\x", "c\\f", "c\\d\\e", "c\\D", "b", "a\\z", "a\\y", "B", "A\\x", "docs\\con.txt",
       "x\\files.msgpack", "FILES.MSGPACK.TMP", "files.msgpack.bak", "log\\files.msgpack"});
  const std::vector<std::string> accepted = {"A\\x",   "B", "c\\D", "c\\f", "files.msgpack.bak",
                                             "same\\x"};
  EXPECT_EQ(checked.accepted, accepted);
  const std::string kSameFile = ", and Windows would take both as one";
  const std::string kListName =
      ": is named like the installer's file list, which it would overwrite while unpacking";
  const std::vector<std::string> problems = {
      "FILES.MSGPACK.TMP" + kListName,
      "a\\y: \"a\" differs only in letter case from \"A\"" + kSameFile,
      "b: differs only in letter case from \"B\"" + kSameFile,
      "c\\d\\e: \"c\\d\" differs only in letter case from \"c\\D\"" + kSameFile,
      "docs\\con.txt: has the name \"con.txt\", which Windows reserves for a device",
      "log\\files.msgpack: is the installer's own file list",
      "x\\files.msgpack" + kListName,
  };
  std::vector<std::string> found = checked.problems;
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, problems);
}

TEST(PublishPathOrder, ComponentByComponent) {
  std::vector<std::string> paths = {"b", "a b", "a\\z", "a.txt", "A", "a\\b\\c", "a\\a", "ab"};
  std::sort(paths.begin(), paths.end(), PathLess);
  const std::vector<std::string> expected = {"A",   "a\\a",  "a\\b\\c", "a\\z",
                                             "a b", "a.txt", "ab",      "b"};
  EXPECT_EQ(paths, expected);
}

TEST(PublishOrderFile, LinesCommentsAndSeparators) {
  const std::vector<std::string> parsed = ParseOrderFile(
      "\xef\xbb\xbf"
      "Zolmar.exe\r\n# comment\n\nbin/a.dll\r\nbin\\b.dll\n  x");
  const std::vector<std::string> expected = {"Zolmar.exe", "bin\\a.dll", "bin\\b.dll", "  x"};
  EXPECT_EQ(parsed, expected);
}

TEST(PublishOrderFile, NamedFirstThenSortedAndProblems) {
  const std::vector<std::string> paths = {"c", "a", "b\\z", "b\\y"};
  OrderResult result = ApplyOrder(paths, {"c", "b\\y"});
  EXPECT_TRUE(result.problems.empty());
  EXPECT_EQ(result.ordered, (std::vector<std::string>{"c", "b\\y", "a", "b\\z"}));

  result = ApplyOrder(paths, {"c", "missing", "c"});
  EXPECT_EQ(result.problems.size(), 2u);
  EXPECT_EQ(result.ordered.size(), paths.size());
}

TEST(PublishRecords, RoundTripAndDamagedLines) {
  const PublishState state = {
      {"YWJj", {"900150983cd24fb0d6963f7d28e17f72", 129, 1700000000123456789}},
      {"5Zu)54mHXOagh)W_ly5wbmc(", {"d41d8cd98f00b204e9800998ecf8427e", 98, -5}},
  };
  EXPECT_EQ(ParseState(FormatState(state)), state);

  const std::string text = FormatState(state) +
                           "short\tline\n"
                           "YQ((\tNOTHEX0983cd24fb0d6963f7d28e17f72\t1\t2\n"
                           "YWI(\t900150983cd24fb0d6963f7d28e17f72\t1x\t2\n";
  EXPECT_EQ(ParseState(text), state);
  EXPECT_TRUE(ParseState("another format\n" + FormatState(state).substr(24)).empty());
  EXPECT_TRUE(ParseState("").empty());
}

TEST(PublishCommandLine, Forms) {
  const CommandLine full = ParseCommandLine(
      {"--product", "p", "--repository=r", "--seven-zip-dll", "d", "--order", "o", "--jobs=3"});
  ASSERT_EQ(full.error, "");
  EXPECT_EQ(full.options.product, "p");
  EXPECT_EQ(full.options.repository, "r");
  EXPECT_EQ(full.options.seven_zip_dll, "d");
  EXPECT_EQ(full.options.order_file, "o");
  EXPECT_EQ(full.options.jobs, 3u);

  EXPECT_FALSE(full.options.signing_key);
  EXPECT_FALSE(full.options.unsigned_list);
  EXPECT_FALSE(full.options.new_signing_key);

  const CommandLine signed_run = ParseCommandLine(
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "--signing-key=k"});
  ASSERT_EQ(signed_run.error, "");
  EXPECT_EQ(signed_run.options.signing_key, "k");
  const CommandLine unsigned_run = ParseCommandLine(
      {"--unsigned", "--product", "p", "--repository", "r", "--seven-zip-dll", "d"});
  ASSERT_EQ(unsigned_run.error, "");
  EXPECT_TRUE(unsigned_run.options.unsigned_list);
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
      {"--product", "p", "--repository", "r", "--seven-zip-dll", "d", "extra"},
      {"--product=", "--repository", "r", "--seven-zip-dll", "d"},
  };
  for (const auto& args : wrong) {
    EXPECT_NE(ParseCommandLine(args).error, "") << ::testing::PrintToString(args);
  }
}

// The names a maker reads in a server's log are the installer's: both ways,
// for the list's own path and paths across the old 57-byte line break.
TEST(PublishRemoteNames, BothWaysAsTheInstallerNamesThem) {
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
  for (const size_t repeat : {19u, 40u, 63u}) {  // 57, 120 and 189 UTF-8 bytes
    std::string path;
    for (size_t i = 0; i < repeat; ++i) path += "长";
    const std::optional<std::string> name = RemoteNameOfPath(path);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->find_first_of("\r\n=+/"), std::string::npos) << *name;
    EXPECT_EQ(PathOfRemoteName(*name), path);
  }

  EXPECT_EQ(RemoteNameOfPath("\xFF.txt"), std::nullopt);  // not UTF-8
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
