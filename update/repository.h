// Where the repository is: the host setting and the fixed path below which
// every resource lies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnelo {

// "/upload/ZOLMAR/": the remote name is appended unchanged.
inline constexpr std::string_view kRepositoryBasePath = "/upload/ZOLMAR/";

struct RepositoryHost {
  std::string host;  // name or address, as it goes into the Host header
  uint16_t port = 80;
};

// Splits "name" or "name:port". A missing, empty, zero or non-numeric port
// means 80.
RepositoryHost ParseRepositoryHost(std::string_view setting);

// The compiled-in setting VARNELO_REPOSITORY_HOST (repository_setting.cpp,
// compiled into each program with the host it is built for).
RepositoryHost ConfiguredRepositoryHost();

// The Host header value: the bare name on port 80, "name:port" otherwise.
std::string HostHeaderValue(const RepositoryHost& host);

}  // namespace varnelo
