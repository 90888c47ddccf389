// Which route a host's requests take, from what Windows' Internet settings
// of the current user say (WinHttpGetIEProxyConfigForCurrentUser) or what
// the command line says. Running a configuration script, or finding one
// (automatic detection), is the business of a ProxyScriptRunner given in,
// so that this decision stays platform-free.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/host_port.h"
#include "http/proxy_route.h"
#include "proxy/bounded_lookup.h"

namespace varnelo {

// The current user's Internet settings, as texts.
struct SystemProxyConfig {
  bool auto_detect = false;     // "Automatically detect settings" (WPAD)
  std::string auto_config_url;  // "Use setup script": the script's URL
  std::string proxy;            // the fixed proxy list (proxy_route.h's ProxiesForHttp)
  std::string bypass;           // its bypass list (proxy_bypass.h)
};

// Runs the configuration script at `script_url` (empty: the one automatic
// detection finds) for `url` and returns its answer as ParseProxyAnswer
// reads it; nothing when no script could be found, fetched or run.
using ProxyScriptRunner =
    std::function<std::optional<std::string>(std::string_view script_url, std::string_view url)>;

// "http://host[:port]/": the URL a script is asked about for `host`.
std::string OriginUrl(const HostPort& host);

// The route of `host` under `config`, as Windows programs take it: a
// script (automatic detection first, then the script URL) decides when it
// answers; else the fixed proxy, unless the host is on the bypass list;
// else direct. A fixed proxy that cannot be reached has no direct
// connection behind it; a script's answer has one only where it says DIRECT.
ProxyRoute RouteFromConfig(const SystemProxyConfig& config, const HostPort& host,
                           const ProxyScriptRunner& run_script);

// How long finding one host's route may take, scripts and automatic
// detection together. A run's first fetch waits for the lookups of its
// hosts, and automatic detection where the network publishes nothing (the
// Windows default) can keep WinHTTP busy far longer than any answer takes:
// 15 s leaves room for a script fetched from a slow intranet server and run,
// each of its steps within WinHTTP's own time-outs (system_proxy.cpp), and is
// short enough that a run at its start is not taken for hung.
inline constexpr std::chrono::seconds kProxyLookupBound{15};

// A host's route, and whether its lookup ran out of time.
struct ProxyLookup {
  ProxyRoute route;
  // A script (or automatic detection) was still running when the lookup's
  // deadline passed: taken as no answer, so the fixed proxy or a direct
  // connection holds, as when the script fails.
  bool timed_out = false;
};

// RouteFromConfig with every run of `run_script` bounded: each runs on a
// thread of its own (bounded_lookup.h), and a run still going at `deadline`
// (one deadline for all runs of the host) or when `stop` is requested is
// abandoned and taken as no answer. An abandoned run finishes later on a copy
// of `run_script`, which must hold nothing its caller may free.
ProxyLookup BoundedRouteFromConfig(const SystemProxyConfig& config, const HostPort& host,
                                   const ProxyScriptRunner& run_script,
                                   LookupClock::time_point deadline, std::stop_token stop);

// What /PROXY= says: "DIRECT" (any letter case) or "host:port". Nothing for
// anything else.
std::optional<ProxyRoute> ParseProxyOverride(std::u16string_view value);

}  // namespace varnelo
