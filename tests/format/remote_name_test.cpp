#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/utf8.h"
#include "format/remote_name.h"

namespace varnelo {
namespace {

std::u16string U(const char* utf8) { return *Utf8ToUtf16Strict(utf8); }

TEST(RemoteName, WorkedExamples) {
  struct Case {
    const char* path;
    const char* base64;
    const char* remote;
  };
  const Case cases[] = {
      {"log\\files.msgpack", "bG9nXGZpbGVzLm1zZ3BhY2s=", "bG9nXGZpbGVzLm1zZ3BhY2s("},
      {"图片\\标志.png", "5Zu+54mHXOagh+W/ly5wbmc=", "5Zu)54mHXOagh)W_ly5wbmc("},
      {"a", "YQ==", "YQ(("},
      {"ab", "YWI=", "YWI("},
      {"abc", "YWJj", "YWJj"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Base64EncodeText(U(c.path)), U(c.base64));
    EXPECT_EQ(EncodeRemoteName(U(c.path)), c.remote);
    EXPECT_EQ(DecodeRemoteName(c.remote), U(c.path));
  }
}

// The MIME form breaks lines after every 57 bytes; remote names never do, and
// names of paths under 57 bytes are the same either way, so every repository
// made before stays valid.
TEST(RemoteName, OneLineAtAnyLengthAndUnchangedBelow57Bytes) {
  struct Case {
    size_t bytes;
    std::string mime_shape;  // 'x' for an alphabet character, '\n' for CR LF
  };
  const std::string line(76, 'x');
  const Case cases[] = {
      {56, std::string(75, 'x') + "("},  // 18 groups and a padded pair
      {57, line + "\n"},
      {58, line + "\n" + "xx(("},
      {59, line + "\n" + "xxx("},
      {114, line + "\n" + line + "\n"},
      {115, line + "\n" + line + "\n" + "xx(("},
  };
  const auto shape_of = [](const std::u16string& text) {
    std::string shape;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\r') {
        shape += '\n';
        ++i;
      } else {
        shape += text[i] == u'=' ? '(' : 'x';
      }
    }
    return shape;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::u16string path(c.bytes, u'a');
    EXPECT_EQ(shape_of(Base64EncodeText(path)), c.mime_shape);
    const std::string remote = EncodeRemoteName(path);
    EXPECT_EQ(remote.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(remote.size(), (c.bytes + 2) / 3 * 4);
    if (c.bytes < 57) {
      std::string mime_form;
      for (char16_t ch : Base64EncodeText(path)) {
        mime_form += ch == u'=' ? '(' : ch == u'+' ? ')' : ch == u'/' ? '_' : static_cast<char>(ch);
      }
      EXPECT_EQ(remote, mime_form);
    }
    EXPECT_EQ(DecodeRemoteName(remote), path);
  }
}

TEST(RemoteName, LongChinesePathsStayOnOneLine) {
  std::u16string path(60, u'图');  // 180 UTF-8 bytes
  const std::string remote = EncodeRemoteName(path);
  ASSERT_EQ(remote.size(), 240u);
  EXPECT_EQ(remote.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(DecodeRemoteName(remote), path);
}

TEST(RemoteName, DecodingSkipsBreaksAndPaddingWhereverTheyStand) {
  const std::u16string path(130, u'q');
  std::string remote = EncodeRemoteName(path);
  std::string joined;
  for (char c : remote) {
    if (c != '\r' && c != '\n') joined += c;
  }
  EXPECT_EQ(DecodeRemoteName(joined), path);
  EXPECT_EQ(DecodeRemoteName("Y(Q\r\n(("), u"a");
  EXPECT_EQ(DecodeRemoteName(" YW.I "), u"ab");
}

// Names whose bytes are not UTF-8 decode to nothing, whatever the lenient
// decoding made of them.
TEST(RemoteName, PlainLibraryNameIsNotARemoteName) {
  EXPECT_EQ(DecodeRemoteName("7z.dll"), std::nullopt);
  EXPECT_EQ(DecodeRemoteName("_w(("), std::nullopt);  // the lone byte 0xFF
  EXPECT_EQ(Base64DecodeText(u"/w=="), std::nullopt);
  EXPECT_EQ(Base64DecodeText(u"5Zu+"), u"图");
}

TEST(RemoteName, SingleLeftoverCharacterIsDropped) {
  EXPECT_EQ(DecodeRemoteName("YWJjZ"), u"abc");
}

// Random relative paths: ASCII, CJK, characters beyond U+FFFF, backslashes;
// every one must survive the round trip and give a name that is a safe URL
// segment.
TEST(RemoteName, RoundTripOverGeneratedPaths) {
  std::mt19937 rng(20261215);
  const std::u16string pool =
      u"abcXYZ019 _-.()\\~!图片标志文件夹数据库\u00e9\u00fc\u0430\u05d0\u3042";
  for (int n = 0; n < 3000; ++n) {
    std::u16string path;
    const int length = static_cast<int>(rng() % 70);
    for (int i = 0; i < length; ++i) {
      if (rng() % 17 == 0) {
        path += u"\U0001F600";  // a surrogate pair
      } else {
        path += pool[rng() % pool.size()];
      }
    }
    const std::string remote = EncodeRemoteName(path);
    ASSERT_EQ(remote.find_first_of("/+="), std::string::npos) << remote;
    for (char c : remote) ASSERT_TRUE(c > 0 && c < 0x7F) << remote;
    const size_t utf8_bytes = Utf16ToUtf8(path).size();
    ASSERT_EQ(remote.size(), (utf8_bytes + 2) / 3 * 4) << remote;  // one line
    ASSERT_EQ(DecodeRemoteName(remote), path);
  }
}

}  // namespace
}  // namespace varnelo
