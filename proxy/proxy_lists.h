// The texts that name routes (http/proxy_route.h): Windows' Internet
// settings (a fixed proxy list), a configuration script's answer, or the
// command line. Platform-free.
#pragma once

#include <optional>
#include <string_view>

#include "http/host_port.h"
#include "http/proxy_route.h"

namespace varnelo {

// "host:port" of a proxy ("http://" before it and "/" after it tolerated; no
// port: 80). Nothing for an empty name, a name with characters a host name
// cannot hold, or a port outside 1-65535.
std::optional<HostPort> ParseProxyAddress(std::string_view text);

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

}  // namespace varnelo
