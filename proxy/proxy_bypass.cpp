/*
 * Decides whether a host is reached without the fixed proxy. BypassesProxy cuts the list into
 * entries and stops at the first one EntryMatches accepts. EntryMatches strips an entry's scheme
 * and port, and GlobMatches compares what is left with the host name.
 */
#include "proxy/proxy_bypass.h"

#include <string>

#include "http/http_message.h"

namespace varnelo {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `pattern` with "*" for any run of characters matches all of `text`.
bool GlobMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  // Only the last star is kept, with the text position where its run ends; a mismatch lengthens
  // that run by one. With "*.corp" and "a.b.corp" the first dot fails at "b", and the search goes
  // on to the second dot.
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool EntryMatches(std::string_view entry, const HostPort& host) {
  if (EqualsIgnoreCase(entry, "<local>")) {
    return host.host.find('.') == std::string::npos;
  }
  const size_t scheme = entry.find("://");
  if (scheme != std::string_view::npos) {
    if (!EqualsIgnoreCase(entry.substr(0, scheme), "http")) return false;
    entry.remove_prefix(scheme + 3);
  }
  const size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = entry.substr(colon + 1);
    if (port != "*" && port != std::to_string(host.port)) return false;
    entry = entry.substr(0, colon);
  }
  return !entry.empty() && GlobMatches(entry, host.host);
}

bool IsSeparator(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool BypassesProxy(std::string_view bypass_list, const HostPort& host) {
  size_t i = 0;
  while (i < bypass_list.size()) {
    while (i < bypass_list.size() && IsSeparator(bypass_list[i])) ++i;
    const size_t start = i;
    while (i < bypass_list.size() && !IsSeparator(bypass_list[i])) ++i;
    if (i > start && EntryMatches(bypass_list.substr(start, i - start), host)) return true;
  }
  return false;
}

}  // namespace varnelo
