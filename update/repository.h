// Where the repository is: its host and port. The path below which every
// resource lies is part of common/repository_contract.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnelo {

struct RepositoryHost {
  std::string host;  // name or address, as it goes into the Host header
  uint16_t port = 80;
};

// Splits "name" or "name:port". A missing, empty, zero or non-numeric port
// means 80.
RepositoryHost ParseRepositoryHost(std::string_view setting);

// The Host header value: the bare name on port 80, "name:port" otherwise.
std::string HostHeaderValue(const RepositoryHost& host);

}  // namespace varnelo
