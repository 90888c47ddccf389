// How a request reaches a repository host: through which proxies, tried in
// order, and whether a direct connection is one of the choices. The client
// (http_client.h) takes a route as it is given; which route a host takes,
// and the texts that name routes, are proxy/'s business. Platform-free.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/host_port.h"

namespace varnelo {

// One way to the host: through `proxy`, or straight to it when `direct`.
struct ProxyHop {
  bool direct = true;
  HostPort proxy{};  // when !direct
  bool operator==(const ProxyHop&) const = default;
};

inline ProxyHop DirectHop() { return {}; }
inline ProxyHop ProxyHopTo(HostPort proxy) { return {false, std::move(proxy)}; }

// The hops in the order they are tried: a hop that cannot be reached gives
// way to the next. Empty means direct, as without any setting.
using ProxyRoute = std::vector<ProxyHop>;

// True when the route goes straight to the host and nowhere else.
bool IsDirectRoute(const ProxyRoute& route);

// "host:port" of a proxy, the port always written.
std::string ProxyAddressText(const HostPort& proxy);

// A route as text for the log: "a:8080, DIRECT".
std::string ProxyRouteText(const ProxyRoute& route);

}  // namespace varnelo
