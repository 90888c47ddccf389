// The proxy the current user's Windows would use, as Windows programs find
// it: the Internet settings (WinHttpGetIEProxyConfigForCurrentUser), and a
// configuration script, given or found by automatic detection, run by
// WinHTTP (WinHttpGetProxyForUrl). winhttp.dll is no KnownDLL: it is loaded
// at run time from the system folder only, never imported, so a copy
// planted beside the program is never taken.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/host_port.h"
#include "http/proxy_route.h"
#include "proxy/proxy_config.h"

namespace varnelo {

// The user's Internet settings; nothing when winhttp.dll or the call is not
// there (a direct connection then, as with nothing set).
std::optional<SystemProxyConfig> ReadUserProxyConfig();

// WinHTTP running a script for a URL: its answer as ParseProxyAnswer reads
// it ("DIRECT" for WinHTTP's "no proxy", else WinHTTP's proxy list); nothing
// when no script is found, fetched or run (the failure's Windows error in
// `error` when it is given). Each step of finding and fetching the script
// has WinHTTP time-outs, but the call as a whole has no bound and cannot be
// cut: SystemProxyRoute bounds it.
std::optional<std::string> RunProxyScript(std::string_view script_url, std::string_view url,
                                          unsigned long* error = nullptr);

// The route of `host` under the user's Internet settings
// (BoundedRouteFromConfig with RunProxyScript), within kProxyLookupBound of
// the call: a script still running then, or when `stop` is requested, is
// abandoned and taken as no answer.
ProxyLookup SystemProxyRoute(const HostPort& host, std::stop_token stop);

}  // namespace varnelo
