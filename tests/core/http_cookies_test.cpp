/*
 * Checks a cookie jar that takes Set-Cookie values with the path of the request they answered, and
 * builds the Cookie header for a later request path. The time is passed into both calls, so expiry
 * is tested by asking about other moments without waiting. What Store keeps, replaces or drops
 * shows in the next header and in the jar's size. The date parser behind Expires is checked on its
 * own at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/http_cookies.h"

namespace varnelo {
namespace {

constexpr int64_t kNow = 1700000000;  // 2023-11-14
// A cookie without a Path attribute belongs to the directory of this path, /upload/ZOLMAR.
constexpr std::string_view kFile = "/upload/ZOLMAR/bG9nXGZpbGVzLm1zZ3BhY2s(";

TEST(CookieJar, SentBackUnderTheirPath) {
  CookieJar jar;
  jar.Store("session=abc123; HttpOnly", kFile, kNow);
  jar.Store("site=\"quoted value\"; Path=/", kFile, kNow);
  jar.Store("deep=1; path=/upload/ZOLMAR/sub", kFile, kNow);
  jar.Store("other=1; Path=/elsewhere", kFile, kNow);
  // Longer paths first, then older first.
  EXPECT_EQ(jar.HeaderFor("/upload/ZOLMAR/7z.dll", kNow), "session=abc123; site=\"quoted value\"");
  // deep was stored third but comes first, as its path is the longest that matches.
  EXPECT_EQ(jar.HeaderFor("/upload/ZOLMAR/sub/x", kNow),
            "deep=1; session=abc123; site=\"quoted value\"");
  // A path matches at whole segments: /upload/ZOLMAR/sub covers /sub/x but not /subway.
  EXPECT_EQ(jar.HeaderFor("/upload/ZOLMAR/subway", kNow), "session=abc123; site=\"quoted value\"");
  EXPECT_EQ(jar.HeaderFor("/upload/ZOLMARX/a", kNow), "site=\"quoted value\"");
  EXPECT_EQ(jar.HeaderFor("/", kNow), "site=\"quoted value\"");
  // The cookie for /elsewhere matched none of these requests but is still held.
  EXPECT_EQ(jar.size(), 4u);
}

TEST(CookieJar, ReplacedCookieKeepsItsPlace) {
  CookieJar jar;
  jar.Store("a=1; Path=/", kFile, kNow);
  jar.Store("b=2; Path=/", kFile, kNow);
  jar.Store("a=3; Path=/", kFile, kNow);
  EXPECT_EQ(jar.HeaderFor(kFile, kNow), "a=3; b=2");
  // Same name under another path is another cookie.
  jar.Store("a=4; Path=/upload", kFile, kNow);
  // a=4 is the newest and leads because /upload is longer than /; the two cookies under / keep
  // their age order.
  EXPECT_EQ(jar.HeaderFor(kFile, kNow), "a=4; a=3; b=2");
}

TEST(CookieJar, Expiry) {
  CookieJar jar;
  jar.Store("short=1; Max-Age=10", kFile, kNow);
  jar.Store("dated=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT", kFile, kNow);
  // Max-Age decides over Expires whichever of the two is written first, as the next two cookies
  // show.
  jar.Store("agewins=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Max-Age=5", kFile, kNow);
  jar.Store("agewins2=1; Max-Age=5; Expires=Wed, 09 Jun 2100 10:18:14 GMT", kFile, kNow);
  // An attribute that does not parse is dropped, not the cookie, which then has no expiry.
  jar.Store("badage=1; Max-Age=soon", kFile, kNow);
  jar.Store("baddate=1; Expires=someday", kFile, kNow);
  jar.Store("past=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kFile, kNow);
  EXPECT_EQ(jar.HeaderFor(kFile, kNow),
            "short=1; dated=1; agewins=1; agewins2=1; badage=1; baddate=1");
  EXPECT_EQ(jar.HeaderFor(kFile, kNow + 4),
            "short=1; dated=1; agewins=1; agewins2=1; badage=1; baddate=1");
  EXPECT_EQ(jar.HeaderFor(kFile, kNow + 9), "short=1; dated=1; badage=1; baddate=1");
  // Max-Age=10 covers seconds 0 to 9 after storing; at 10 the cookie is gone.
  EXPECT_EQ(jar.HeaderFor(kFile, kNow + 10), "dated=1; badage=1; baddate=1");

  // Removal by the server.
  jar.Store("dated=x; Max-Age=0", kFile, kNow);
  jar.Store("badage=x; Max-Age=-1", kFile, kNow);
  jar.Store("baddate=x; Expires=Sun, 06 Nov 1994 08:49:37 GMT", kFile, kNow);
  // The cookies that had run out at kNow + 10 are back when asked about kNow: HeaderFor passes
  // over expired cookies without removing them from the jar.
  EXPECT_EQ(jar.HeaderFor(kFile, kNow), "short=1; agewins=1; agewins2=1");
}

TEST(CookieJar, Ignored) {
  CookieJar jar;
  const std::string too_big = "big=" + std::string(kMaxCookieBytes, 'x');
  const char* cases[] = {
      "novalue", "=value", " = value", "secret=1; Secure", "ctl=a\x01z", "tab=a\tb",
  };
  for (const char* c : cases) jar.Store(c, kFile, kNow);
  jar.Store(too_big, kFile, kNow);
  EXPECT_EQ(jar.size(), 0u);
  EXPECT_EQ(jar.HeaderFor(kFile, kNow), "");
  // Name, value and path together up to the bound are kept.
  jar.Store("n=" + std::string(kMaxCookieBytes - 2 - 1, 'x') + "; Path=/", kFile, kNow);
  EXPECT_EQ(jar.size(), 1u);
  // An empty value is a value.
  jar.Store("empty=; Path=/", kFile, kNow);
  EXPECT_EQ(jar.size(), 2u);
}

TEST(CookieJar, CountIsBoundedOldestGoFirst) {
  CookieJar jar;
  for (size_t i = 0; i < kMaxCookies + 10; ++i) {
    std::string cookie = "c";
    cookie.append(std::to_string(i)).append("=v; Path=/");
    jar.Store(cookie, kFile, kNow);
  }
  EXPECT_EQ(jar.size(), kMaxCookies);
  const std::string header = jar.HeaderFor(kFile, kNow);
  // Ten more than the bound were stored, so c0 to c9 have gone. The last name, c59, ties the test
  // to a bound of 50 and must change with kMaxCookies.
  EXPECT_EQ(header.substr(0, 6), "c10=v;");
  EXPECT_EQ(header.substr(header.size() - 5), "c59=v");
}

TEST(CookieDate, Forms) {
  struct Case {
    const char* text;
    int64_t seconds;  // -1: does not parse
  };
  // The weekday may be missing, and a two-digit 94 means 1994. 2147483648 is one past the largest
  // signed 32-bit value. 29 Feb exists in 2000 but not in 2100, a century year that 400 does not
  // divide.
  const Case cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"sun, 6 nov 1994 8:49:37", 784111777},
      {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
      {"29 Feb 2000 00:00:00", 951782400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"30 Feb 2000 00:00:00", -1},
      {"29 Feb 2100 00:00:00", -1},
      {"01 Jan 1600 00:00:00", -1},
      {"01 Jan 2000 24:00:00", -1},
      {"01 Jan 2000 00:60:00", -1},
      {"01 Jan 2000", -1},
      {"01 2000 00:00:00", -1},
      {"01 Foo 2000 00:00:00", -1},
      {"001 Jan 2000 00:00:00", -1},
      {"01 Jan 20000 00:00:00", -1},
      {"", -1},
      {"someday", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<int64_t> parsed = ParseCookieDate(c.text);
    if (c.seconds < 0) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, c.seconds);
    }
  }
}

}  // namespace
}  // namespace varnelo
