/*
 * Turns Set-Cookie values into stored cookies and stored cookies back into a Cookie header value.
 * CookieJar::Store splits the value, works out path and expiry with the help of ParseCookieDate,
 * and then replaces, removes or adds one entry of cookies_. HeaderFor only reads that list: it
 * skips expired entries, which stay in place until a later Store sweeps them out. No clock is read
 * here; the caller passes the time, in the same unit to both methods. The creation number given in
 * Store decides both the order of sending and which cookie is dropped from a full jar.
 */
#include "http/http_cookies.h"

#include <algorithm>
#include <array>
#include <limits>

#include "http/http_message.h"
#include "http/http_text.h"

namespace varnelo {
namespace {

// The two ends of the range need no special case: kNever lies after any real time in HeaderFor's
// comparison, and kLongAgo is never later than now, so Store treats it as a removal.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kLongAgo = std::numeric_limits<int64_t>::min();

using http_text::IsBlank;
using http_text::IsDigit;
using http_text::TrimBlanks;

// BuildGetRequest refuses a whole request whose Cookie value holds a control character, so one
// such cookie in the jar would make every request it goes with fail. The cast keeps bytes from
// 0x80 up from counting as negative, and so as controls, where char is signed.
bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// The folder of the request path: up to, not including, its last "/"; "/"
// when that leaves nothing.
std::string DefaultPath(std::string_view request_path) {
  // The query goes first, so that a "/" inside it does not count: "/a/b?x=/c/d" gives "/a".
  request_path = request_path.substr(0, request_path.find('?'));
  if (request_path.empty() || request_path.front() != '/') return "/";
  const size_t last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

// A prefix alone is not enough: "/upload" matches "/upload" and "/upload/x", but not "/uploads".
// cookie_path must not be empty because of back(); Store only keeps paths that begin with "/".
bool PathMatches(std::string_view cookie_path, std::string_view request_path) {
  request_path = request_path.substr(0, request_path.find('?'));
  if (request_path.substr(0, cookie_path.size()) != cookie_path) return false;
  return request_path.size() == cookie_path.size() || cookie_path.back() == '/' ||
         request_path[cookie_path.size()] == '/';
}

// Max-Age: an optional "-" and decimal digits; nullopt for anything else.
std::optional<int64_t> ParseMaxAge(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // A lone "-" leaves no digits and is refused here.
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    // Tested before the multiplication, so value cannot overflow and can be negated below. The
    // digits left over are dropped; what has been read by then is already billions of years.
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) break;  // clamp: "forever"
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// RFC 6265 delimiters between the tokens of a cookie date.
bool IsDateDelimiter(unsigned char c) {
  // The colon, 0x3A, is left out on purpose of the ranges: "10:18:14" has to stay one token for
  // ParseTime.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// 1 to `max_digits` digits at the front of `token`, followed by the end or a
// non-digit. Moves `token` past the digits.
std::optional<int> LeadingNumber(std::string_view& token, size_t min_digits, size_t max_digits) {
  size_t n = 0;
  int value = 0;
  while (n < token.size() && IsDigit(token[n])) {
    // Too many digits refuse the token instead of cutting it. "2021" read with a maximum of 2
    // gives nothing rather than 20, so ParseCookieDate does not take a year for a day.
    if (n == max_digits) return std::nullopt;
    value = value * 10 + (token[n] - '0');
    ++n;
  }
  if (n < min_digits) return std::nullopt;
  token.remove_prefix(n);
  return value;
}

// A token that begins with `min_digits` to `max_digits` digits (anything but
// a digit may follow them).
bool NumberToken(std::string_view token, size_t min_digits, size_t max_digits, int& value) {
  const auto number = LeadingNumber(token, min_digits, max_digits);
  // Written on success only, so a token that does not fit leaves the caller's value alone.
  if (number) value = *number;
  return number.has_value();
}

// Checks the shape and not the ranges: "25:00:00" is accepted as the time here, and
// ParseCookieDate then refuses the whole date. The results are written only once all three numbers
// are read.
bool ParseTime(std::string_view token, int& hour, int& minute, int& second) {
  const auto h = LeadingNumber(token, 1, 2);
  if (!h || token.empty() || token.front() != ':') return false;
  token.remove_prefix(1);
  const auto m = LeadingNumber(token, 1, 2);
  if (!m || token.empty() || token.front() != ':') return false;
  token.remove_prefix(1);
  const auto s = LeadingNumber(token, 1, 2);
  if (!s) return false;
  hour = *h;
  minute = *m;
  second = *s;
  return true;
}

// Returns 1 to 12, or 0 for no month. Only the first three letters count, so "June" gives 6 as
// "Jun" does.
int MonthOf(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (EqualsIgnoreCase(token.substr(0, 3), kMonths[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so that a leap day is the last day of its year. January and
  // February therefore belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  // For 2021-06-09: era 5, yoe 21, doy 100, doe 7770, so 730485 + 7770 - 719468 = 18787.
  return era * 146097 + doe - 719468;
}

// month must be 1 to 12, as it indexes the table; ParseCookieDate calls this only after MonthOf
// has found one.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<int64_t> ParseCookieDate(std::string_view text) {
  bool have_time = false, have_day = false, have_month = false, have_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    const std::string_view token = text.substr(start, pos - start);
    if (token.empty()) continue;
    // The first token of each kind wins, and the order of the tests matters: NumberToken would
    // accept "10:18:14" as day 10 if the time were not tried first. Tokens that fit nothing, such
    // as "Wed" and "GMT", are passed over, so the time is read as UTC whatever zone is named.
    if (!have_time && ParseTime(token, hour, minute, second)) {
      have_time = true;
    } else if (!have_day && NumberToken(token, 1, 2, day)) {
      have_day = true;
    } else if (!have_month && MonthOf(token) != 0) {
      month = MonthOf(token);
      have_month = true;
    } else if (!have_year && NumberToken(token, 2, 4, year)) {
      have_year = true;
    }
  }
  if (!have_time || !have_day || !have_month || !have_year) return std::nullopt;
  // Two-digit years: 94 becomes 1994 and 21 becomes 2021. A three-digit year stays as it is and
  // fails the 1601 limit.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (year < 1601 || hour > 23 || minute > 59 || second > 59 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  // "Wed, 09 Jun 2021 10:18:14 GMT" gives 18787 * 86400 + 37094 = 1623233894.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

void CookieJar::Store(std::string_view set_cookie, std::string_view request_path, int64_t now) {
  const size_t semicolon = set_cookie.find(';');
  const std::string_view pair = set_cookie.substr(0, semicolon);
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = TrimBlanks(pair.substr(0, eq));
  const std::string_view value = TrimBlanks(pair.substr(eq + 1));
  if (name.empty() || HasControl(name) || HasControl(value)) return;

  // Holds unless a Path attribute replaces it. When attributes repeat, the last Expires or Max-Age
  // that parses counts, while a later unusable Path puts this default back.
  std::string path = DefaultPath(request_path);
  std::optional<int64_t> expires_at, max_age;
  bool secure = false;
  std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view() : set_cookie.substr(semicolon + 1);
  while (!attributes.empty()) {
    const size_t next = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
    const size_t attr_eq = attribute.find('=');
    const std::string_view key = TrimBlanks(attribute.substr(0, attr_eq));
    const std::string_view attr_value = attr_eq == std::string_view::npos
                                            ? std::string_view()
                                            : TrimBlanks(attribute.substr(attr_eq + 1));
    if (EqualsIgnoreCase(key, "Expires")) {
      if (const auto date = ParseCookieDate(attr_value)) expires_at = date;
    } else if (EqualsIgnoreCase(key, "Max-Age")) {
      if (const auto seconds = ParseMaxAge(attr_value)) max_age = seconds;
    } else if (EqualsIgnoreCase(key, "Path")) {
      path = (!attr_value.empty() && attr_value.front() == '/' && !HasControl(attr_value))
                 ? std::string(attr_value)
                 : DefaultPath(request_path);
    } else if (EqualsIgnoreCase(key, "Secure")) {
      secure = true;
    }
  }
  // Returns before cookies_ is touched, so a cookie ignored here leaves a stored one of the same
  // name and path as it was.
  if (secure || name.size() + value.size() + path.size() > kMaxCookieBytes) return;

  int64_t expires = kNever;
  if (max_age) {
    if (*max_age <= 0) {
      expires = kLongAgo;
    } else {
      // Compares by subtraction because now + *max_age could overflow; a sum beyond the range
      // becomes kNever.
      expires = *max_age > kNever - now ? kNever : now + *max_age;
    }
  } else if (expires_at) {
    expires = *expires_at;
  }

  uint64_t created = next_created_++;
  const auto same = std::find_if(cookies_.begin(), cookies_.end(),
                                 [&](const Cookie& c) { return c.name == name && c.path == path; });
  if (same != cookies_.end()) {
    created = same->created;  // a replaced cookie keeps its place in the order
    cookies_.erase(same);
  }
  // An expired cookie has done its work by now: the entry of the same name and path is gone, and
  // nothing is added.
  if (expires <= now) return;

  // Expired cookies go before the count is taken, so that they do not cost a live one its place. A
  // replacement has already given up its old entry and pushes nobody out.
  std::erase_if(cookies_, [now](const Cookie& c) { return c.expires <= now; });
  if (cookies_.size() >= kMaxCookies) {
    // The oldest is searched by number, not taken from the front: a replaced cookie moves to the
    // end of the vector with its old number.
    cookies_.erase(
        std::min_element(cookies_.begin(), cookies_.end(),
                         [](const Cookie& a, const Cookie& b) { return a.created < b.created; }));
  }
  cookies_.push_back(
      Cookie{std::string(name), std::string(value), std::move(path), expires, created});
}

std::string CookieJar::HeaderFor(std::string_view request_path, int64_t now) const {
  std::vector<const Cookie*> chosen;
  for (const Cookie& cookie : cookies_) {
    if (cookie.expires > now && PathMatches(cookie.path, request_path)) chosen.push_back(&cookie);
  }
  // For "/upload/x", a cookie of path "/upload" is sent before one of "/", whichever came first.
  // The pointers stay valid because nothing changes cookies_ meanwhile.
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string header;
  for (const Cookie* cookie : chosen) {
    if (!header.empty()) header.append("; ");
    header.append(cookie->name).append("=").append(cookie->value);
  }
  return header;
}

}  // namespace varnelo
