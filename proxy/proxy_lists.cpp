/*
 * Turns proxy texts into routes. Both list readers split their text with Items, pass addresses
 * through ParseProxyAddress and keep the usable hops in the order of the text. ProxiesForHttp
 * chooses between two lists by scheme, while ParseProxyAnswer reads a keyword and the address
 * after it as a pair.
 */
#include "proxy/proxy_lists.h"

#include <string>
#include <vector>

#include "http/http_message.h"

namespace varnelo {
namespace {

bool IsSeparator(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The items of a list separated by ';' and blanks, empty ones skipped.
std::vector<std::string_view> Items(std::string_view list) {
  // The items are views into `list`, so its text must outlive them.
  std::vector<std::string_view> items;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSeparator(list[i])) ++i;
    const size_t start = i;
    while (i < list.size() && !IsSeparator(list[i])) ++i;
    if (i > start) items.push_back(list.substr(start, i - start));
  }
  return items;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<HostPort> ParseProxyAddress(std::string_view text) {
  if (StartsWithIgnoreCase(text, "http://")) text.remove_prefix(7);
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return ParseStrictHost(text);
}

ProxyRoute ProxiesForHttp(std::string_view setting) {
  ProxyRoute for_http;
  ProxyRoute for_all;
  for (std::string_view item : Items(setting)) {
    const size_t equals = item.find('=');
    // "http=a:1;b:2;https=c:3" puts a:1 in for_http and b:2 in for_all, and skips c:3; the result
    // is a:1 alone.
    ProxyRoute* into = &for_all;
    if (equals != std::string_view::npos) {
      if (!EqualsIgnoreCase(item.substr(0, equals), "http")) continue;
      into = &for_http;
      item.remove_prefix(equals + 1);
    }
    if (std::optional<HostPort> proxy = ParseProxyAddress(item)) {
      into->push_back(ProxyHopTo(std::move(*proxy)));
    }
  }
  // When every "http=" entry was malformed, for_http is empty and the entries without a scheme are
  // used after all.
  return for_http.empty() ? for_all : for_http;
}

ProxyRoute ParseProxyAnswer(std::string_view answer) {
  ProxyRoute route;
  const std::vector<std::string_view> items = Items(answer);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string_view item = items[i];
    if (EqualsIgnoreCase(item, "DIRECT")) {
      route.push_back(DirectHop());
    } else if (EqualsIgnoreCase(item, "PROXY") || EqualsIgnoreCase(item, "HTTP")) {
      if (i + 1 < items.size()) {
        if (std::optional<HostPort> proxy = ParseProxyAddress(items[i + 1])) {
          route.push_back(ProxyHopTo(std::move(*proxy)));
        }
        // Items splits at blanks too, so "PROXY a:8080" is two items. Without this step the next
        // round would add a:8080 again as a bare address.
        ++i;
      }
    } else if (EqualsIgnoreCase(item, "SOCKS") || EqualsIgnoreCase(item, "SOCKS4") ||
               EqualsIgnoreCase(item, "SOCKS5") || EqualsIgnoreCase(item, "HTTPS")) {
      ++i;  // its address goes with it
    } else if (std::optional<HostPort> proxy = ParseProxyAddress(item)) {
      route.push_back(ProxyHopTo(std::move(*proxy)));
    }
  }
  return route;
}

}  // namespace varnelo
