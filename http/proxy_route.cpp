/*
 * Tests whether a route avoids proxies altogether, and renders routes as text, hop by hop in
 * order.
 */
#include "http/proxy_route.h"

namespace varnelo {

bool IsDirectRoute(const ProxyRoute& route) {
  // An empty route skips the loop and counts as direct.
  for (const ProxyHop& hop : route) {
    if (!hop.direct) return false;
  }
  return true;
}

std::string ProxyAddressText(const HostPort& proxy) {
  return proxy.host + ":" + std::to_string(proxy.port);
}

std::string ProxyRouteText(const ProxyRoute& route) {
  if (route.empty()) return "DIRECT";
  std::string text;
  for (const ProxyHop& hop : route) {
    // Empty only before the first hop, since even an empty host adds ":" and a port.
    if (!text.empty()) text += ", ";
    text += hop.direct ? std::string("DIRECT") : ProxyAddressText(hop.proxy);
  }
  return text;
}

}  // namespace varnelo
