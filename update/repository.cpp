/*
 * Converts between a host setting and its parts, with port 80 as the default both ways.
 */
#include "update/repository.h"

namespace varnelo {

RepositoryHost ParseRepositoryHost(std::string_view setting) {
  RepositoryHost result;
  const size_t colon = setting.rfind(':');
  if (colon == std::string_view::npos) {
    result.host = std::string(setting);
    return result;
  }
  result.host = std::string(setting.substr(0, colon));
  unsigned long port = 0;
  const std::string_view digits = setting.substr(colon + 1);
  for (char c : digits) {
    // Testing port before it grows keeps it from overflowing: "70000" ends the loop at 70000,
    // "700001" stops at its sixth digit, and both give 80.
    if (c < '0' || c > '9' || port > 65535) {
      port = 0;
      break;
    }
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  result.port = (port == 0 || port > 65535) ? 80 : static_cast<uint16_t>(port);
  return result;
}

std::string HostHeaderValue(const RepositoryHost& host) {
  if (host.port == 80) return host.host;
  return host.host + ":" + std::to_string(host.port);
}

}  // namespace varnelo
