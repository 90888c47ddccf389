/*
 * Chooses a host's route in a fixed order: a script's answer, then the fixed proxy unless
 * bypassed, then a direct connection. BoundedRouteFromConfig wraps the script runner with a
 * deadline and hands it to RouteFromConfig, so both take the same decisions. ParseProxyOverride
 * stands apart and reads a route from a single text.
 */
#include "proxy/proxy_config.h"

#include "http/http_message.h"
#include "proxy/proxy_bypass.h"
#include "proxy/proxy_lists.h"

namespace varnelo {

std::string OriginUrl(const HostPort& host) {
  return "http://" + HostHeaderValue(host) + "/";
}

ProxyRoute RouteFromConfig(const SystemProxyConfig& config, const HostPort& host,
                           const ProxyScriptRunner& run_script) {
  if (run_script) {
    const std::string url = OriginUrl(host);
    std::optional<std::string> answer;
    if (config.auto_detect) answer = run_script("", url);
    if (!answer && !config.auto_config_url.empty()) answer = run_script(config.auto_config_url, url);
    // Any answer, even an empty text, settles the route here; the fixed proxy and its bypass list
    // are then not looked at.
    if (answer) {
      ProxyRoute route = ParseProxyAnswer(*answer);
      // An answer with nothing this client can use is taken as DIRECT, as
      // Windows takes it.
      if (route.empty()) route.push_back(DirectHop());
      return route;
    }
  }
  if (config.proxy.empty() || BypassesProxy(config.bypass, host)) return {DirectHop()};
  ProxyRoute route = ProxiesForHttp(config.proxy);
  if (route.empty()) route.push_back(DirectHop());
  return route;
}

ProxyLookup BoundedRouteFromConfig(const SystemProxyConfig& config, const HostPort& host,
                                   const ProxyScriptRunner& run_script,
                                   LookupClock::time_point deadline, std::stop_token stop) {
  ProxyLookup lookup;
  // Stays empty when `run_script` is empty, so that RouteFromConfig still skips the script step.
  ProxyScriptRunner bounded;
  if (run_script) {
    // Detection and the script URL share one deadline, so time the first run spends is lost to the
    // second.
    bounded = [&](std::string_view script, std::string_view url) -> std::optional<std::string> {
      // Copies: an abandoned run outlives this call.
      LookupOutcome<std::optional<std::string>> outcome =
          LookUpBounded<std::optional<std::string>>(
              [run_script, script = std::string(script), url = std::string(url)] {
                return run_script(script, url);
              },
              stop, deadline);
      if (outcome.end == LookupEnd::kPastDeadline) lookup.timed_out = true;
      return outcome.answer ? std::move(*outcome.answer) : std::nullopt;
    };
  }
  lookup.route = RouteFromConfig(config, host, bounded);
  return lookup;
}

std::optional<ProxyRoute> ParseProxyOverride(std::u16string_view value) {
  std::string ascii;
  for (char16_t c : value) {
    // Refusing everything from 0x80 up keeps the narrowing cast below lossless.
    if (c >= 0x80) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  if (EqualsIgnoreCase(ascii, "DIRECT")) return ProxyRoute{DirectHop()};
  // A bare "proxy" has no colon and is refused before ParseProxyAddress sees it.
  if (ascii.empty() || ascii.find(':') == std::string::npos) return std::nullopt;
  std::optional<HostPort> proxy = ParseProxyAddress(ascii);
  if (!proxy) return std::nullopt;
  return ProxyRoute{ProxyHopTo(std::move(*proxy))};
}

}  // namespace varnelo
