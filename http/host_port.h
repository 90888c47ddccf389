// A host and its port: where the repository and its mirrors are, and where a
// proxy is. The path below which every resource lies is part of
// format/repository_contract.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

struct HostPort {
  std::string host;  // name or address, as it goes into the Host header
  uint16_t port = 80;
  bool operator==(const HostPort&) const = default;
};

// Splits "name" or "name:port". A missing, empty, zero or non-numeric port
// means 80.
HostPort ParseRepositoryHost(std::string_view setting);

// "host" or "host:port" read strictly: a name of letters, digits, "-", "."
// and "_", a port of 1-65535 (80 without one); nothing for anything else.
std::optional<HostPort> ParseStrictHost(std::string_view text);

// The mirrors setting: hosts ("host" or "host:port", port 1-65535) separated
// by commas, blanks around each ignored; empty: none. A malformed list (an
// empty item, a name with characters other than letters, digits, "-", "."
// and "_", a bad port) gives nothing: a build refuses it.
std::optional<std::vector<HostPort>> ParseRepositoryHostList(std::string_view setting);

// The Host header value: the bare name on port 80, "name:port" otherwise.
std::string HostHeaderValue(const HostPort& host);

}  // namespace varnelo
