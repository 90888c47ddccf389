// The cookies the repository sets, kept for the life of one HTTP client and
// sent back on its later requests. The client talks to one host only, so
// cookies are not told apart by domain.
//
// Rules (after RFC 6265, reduced to one host over plain HTTP):
// - "name=value" before the first ";"; a pair without "=" or with an empty name
//   is ignored. Values are kept as sent, quotes included.
// - Path: the attribute when it begins with "/", else the folder of the
//   request path. A cookie goes with requests whose path lies at or below it.
// - Max-Age (seconds, wins over Expires) and Expires (a cookie date) set an
//   expiry; an expiry not in the future removes the cookie. Without either the
//   cookie lives as long as the client.
// - A cookie marked Secure is ignored: it may not travel over plain HTTP.
// - Bounds: name, value and path together at most kMaxCookieBytes, at most kMaxCookies kept
//   (the oldest goes first), so the Cookie header stays bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

inline constexpr size_t kMaxCookies = 50;
inline constexpr size_t kMaxCookieBytes = 4096;

class CookieJar {
 public:
  // Takes one Set-Cookie header value from the response to a request of
  // `request_path`, received at `now` (seconds since 1970, UTC).
  void Store(std::string_view set_cookie, std::string_view request_path, int64_t now);

  // The Cookie header value for a request of `request_path` at `now`:
  // "name=value" pairs joined by "; ", longer paths first, then older cookies
  // first. Empty when no cookie applies.
  std::string HeaderFor(std::string_view request_path, int64_t now) const;

  size_t size() const { return cookies_.size(); }
  void Clear() { cookies_.clear(); }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string path;
    int64_t expires;  // seconds since 1970; kNever for a cookie of the session
    uint64_t created;
  };

  std::vector<Cookie> cookies_;
  uint64_t next_created_ = 0;
};

// A cookie date (RFC 6265 section 5.1.1, for example
// "Wed, 09 Jun 2021 10:18:14 GMT") as seconds since 1970; nullopt when it
// does not parse.
std::optional<int64_t> ParseCookieDate(std::string_view text);

}  // namespace varnelo
