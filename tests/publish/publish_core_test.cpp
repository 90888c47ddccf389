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

TEST(PublishPaths, AcceptedNames) {
  const char* accepted[] = {
      "a",
      "Zolmar.exe",
      "\xe5\x9b\xbe\xe7\x89\x87\\\xe6\xa0\x87\xe5\xbf\x97.png",  // 图片\标志.png
      ".hidden",
      "-dash",
      "@list",
      "a b\\c (1)_x.txt",
      "CONx",
      "COM10",
      "console.txt",
      "log\\other.txt",
      "files.msgpack.bak",
      "e\xcc\x81",  // e with a combining accent
  };
  for (const char* path : accepted) {
    EXPECT_EQ(RelativePathProblem(path), "") << path;
  }
  EXPECT_EQ(RelativePathProblem(std::string(56, 'a')), "");
  // Long paths are one-line remote names, up to 189 UTF-8 bytes.
  EXPECT_EQ(RelativePathProblem(std::string(57, 'a')), "");
  EXPECT_EQ(RelativePathProblem(std::string(189, 'a')), "");
}

TEST(PublishPaths, RefusedNames) {
  const std::string sixty_four_chinese = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\xe5\x9b\xbe";
    return s;
  }();
  const std::vector<std::string> refused = {
      "",
      "\\a",
      "C:\\a",
      "a\\..\\b",
      "..",
      "a\\.\\b",
      "a\\\\b",
      "a\\",
      std::string(190, 'a'),   // its remote name passes 255 characters
      sixty_four_chinese,       // 192 UTF-8 bytes: the same
      "x\\" + std::string(233, 'b'),  // 235 bytes: the same
      "\xff.txt",
      "a\xc0\xaf",  // an overlong "/"
      std::string("a\x01"),
      "tab\there",
      "a<b",
      "a>b",
      "a:b",
      "a\"b",
      "a/b",
      "a|b",
      "a?b",
      "a*b",
      "ends.",
      "ends ",
      "dir.\\x",
      "CON",
      "con.txt",
      "Nul",
      "aux.tar.gz",
      "prn .txt",
      "COM1",
      "lpt9.log",
      "COM0",
      "LPT\xc2\xb9",  // LPT with a superscript one
      "log\\files.msgpack",
      "LOG\\Files.MSGPACK",
      "x\\files.msgpack",
      "files.msgpack.tmp",
  };
  for (const std::string& path : refused) {
    EXPECT_NE(RelativePathProblem(path), "") << Printable(path);
  }
  EXPECT_NE(RelativePathProblem(std::string(190, 'a')).find("remote name of 256 characters"),
            std::string::npos);
}

TEST(PublishPaths, PrintableEscapesWhatATerminalWouldMangle) {
  EXPECT_EQ(Printable("a\xff"
                      "b"),
            "a\\xFFb");
  EXPECT_EQ(Printable("a\nb\x7f"), "a\\x0Ab\\x7F");
  EXPECT_EQ(Printable("\xe5\x9b\xbe"), "\xe5\x9b\xbe");
}

TEST(PublishPathOrder, ComponentByComponent) {
  std::vector<std::string> paths = {"b", "a b", "a\\z", "a.txt", "A", "a\\b\\c", "a\\a", "ab"};
  std::sort(paths.begin(), paths.end(), PathLess);
  const std::vector<std::string> expected = {"A",   "a\\a",  "a\\b\\c", "a\\z",
                                             "a b", "a.txt", "ab",      "b"};
  EXPECT_EQ(paths, expected);
}

TEST(PublishCaseCollisions, ReportedOnceWhereTheyArise) {
  const std::vector<std::string> paths = {"A\\x", "B",       "a\\y", "a\\z",   "b",
                                          "c\\D", "c\\d\\e", "c\\f", "same\\x"};
  const std::vector<CaseCollision> found = FindCaseCollisions(paths, AsciiUpperCase);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const CaseCollision& c : found) pairs.emplace_back(c.first, c.second);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A", "a"}, {"B", "b"}, {"c\\D", "c\\d"}};
  EXPECT_EQ(pairs, expected);
}

TEST(PublishCaseCollisions, TheFoldDecides) {
  const std::vector<std::string> paths = {"\xc3\x84", "\xc3\xa4"};  // Ä, ä
  EXPECT_TRUE(FindCaseCollisions(paths, AsciiUpperCase).empty());
  const CaseFold latin1 = [](char32_t c) { return c == 0xE4 ? char32_t{0xC4} : c; };
  EXPECT_EQ(FindCaseCollisions(paths, latin1).size(), 1u);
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--new-signing-key", "k"},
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
           "7z.dll",        // the library's plain name
           "/w((",          // decodes to a byte that is not UTF-8
           "YQ==",          // Base64's own padding, not the installer's
           "YQ(",           // padding cut short
           "YQ((\r\n",    // a line break after the name
           "Y Q((",         // a character outside the alphabet
       }) {
    EXPECT_EQ(PathOfRemoteName(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace varnelo::publish
