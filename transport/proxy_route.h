// How a request reaches a repository host: through which proxies, tried in
// order, and whether a direct connection is one of the choices. The texts
// that name routes come from Windows' Internet settings (a fixed proxy
// list), from a configuration script's answer, or from the command line;
// this unit reads them. Platform-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/repository.h"

namespace varnelo {

// One way to the host: through `proxy`, or straight to it when `direct`.
struct ProxyHop {
  bool direct = true;
  RepositoryHost proxy{};  // when !direct
  bool operator==(const ProxyHop&) const = default;
};

inline ProxyHop DirectHop() { return {}; }
inline ProxyHop ProxyHopTo(RepositoryHost proxy) { return {false, std::move(proxy)}; }

// The hops in the order they are tried: a hop that cannot be reached gives
// way to the next. Empty means direct, as without any setting.
using ProxyRoute = std::vector<ProxyHop>;

// True when the route goes straight to the host and nowhere else.
bool IsDirectRoute(const ProxyRoute& route);

// "host:port" of a proxy ("http://" before it and "/" after it tolerated; no
// port: 80). Nothing for an empty name, a name with characters a host name
// cannot hold, or a port outside 1-65535.
std::optional<RepositoryHost> ParseProxyAddress(std::string_view text);

// The fixed proxy of Windows' Internet settings for plain HTTP: either one
// list for every scheme ("a:8080", "a:8080;b:3128") or a list per scheme
// ("http=a:1;https=b:2", blanks also separate); the "http=" entries win over
// entries without a scheme, entries for other schemes are not ours.
// Malformed entries are skipped; what remains may be empty.
ProxyRoute ProxiesForHttp(std::string_view setting);

// A configuration script's answer ("PROXY a:8080; DIRECT"), or WinHTTP's
// list for a URL ("a:8080; b:3128"): PROXY and HTTP entries (and bare
// addresses) are proxies, DIRECT is a direct connection, SOCKS and HTTPS
// entries, which this client cannot speak to, are left out, as are
// malformed ones. Keywords in any letter case.
ProxyRoute ParseProxyAnswer(std::string_view answer);

// "host:port" of a proxy, the port always written.
std::string ProxyAddressText(const RepositoryHost& proxy);

// A route as text for the log: "a:8080, DIRECT".
std::string ProxyRouteText(const ProxyRoute& route);

}  // namespace varnelo
