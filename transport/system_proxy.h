// The proxy the current user's Windows would use, as Windows programs find
// it: the Internet settings (WinHttpGetIEProxyConfigForCurrentUser), and a
// configuration script, given or found by automatic detection, run by
// WinHTTP (WinHttpGetProxyForUrl). winhttp.dll is no KnownDLL: it is loaded
// at run time from the system folder only, never imported, so a copy
// planted beside the program is never taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transport/proxy_config.h"
#include "transport/proxy_route.h"
#include "transport/repository.h"

namespace varnelo {

// The user's Internet settings; nothing when winhttp.dll or the call is not
// there (a direct connection then, as with nothing set).
std::optional<SystemProxyConfig> ReadUserProxyConfig();

// WinHTTP running a script for a URL: its answer as ParseProxyAnswer reads
// it ("DIRECT" for WinHTTP's "no proxy", else WinHTTP's proxy list); nothing
// when no script is found, fetched or run (the failure's Windows error in
// `error` when it is given).
std::optional<std::string> RunProxyScript(std::string_view script_url, std::string_view url,
                                          unsigned long* error = nullptr);

// The route of `host` under the user's Internet settings (RouteFromConfig
// with RunProxyScript).
ProxyRoute SystemProxyRoute(const RepositoryHost& host);

}  // namespace varnelo
