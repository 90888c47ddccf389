// The bypass list of Windows' Internet settings: the hosts reached without
// the fixed proxy. Platform-free.
#pragma once

#include <string_view>

#include "http/host_port.h"

namespace varnelo {

// True when `host` is on `bypass_list`: entries separated by ';' or blanks;
// "<local>" is every name without a dot; "*" in an entry stands for any run
// of characters; an entry with ":port" matches that port only, one without
// any port; an "http://" before an entry is dropped (other schemes' entries
// are not for plain HTTP). Letter case does not matter.
bool BypassesProxy(std::string_view bypass_list, const HostPort& host);

}  // namespace varnelo
