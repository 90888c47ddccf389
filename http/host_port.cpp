/*
 * Reads host settings into host and port, and writes a host back as a header value.
 * ParseRepositoryHost takes whatever text it is given and falls back to port 80, while
 * ParseStrictHost refuses text that is off form. ParseRepositoryHostList applies the strict
 * reading to comma-separated pieces.
 */
#include "http/host_port.h"

namespace varnelo {

HostPort ParseRepositoryHost(std::string_view setting) {
  HostPort result;
  // Splits at the last colon: "a:b:81" gives host "a:b" and port 81.
  const size_t colon = setting.rfind(':');
  if (colon == std::string_view::npos) {
    result.host = std::string(setting);
    return result;
  }
  result.host = std::string(setting.substr(0, colon));
  unsigned long port = 0;
  const std::string_view digits = setting.substr(colon + 1);
  for (char c : digits) {
    // Testing the port before it grows again keeps it from overflowing on long digit runs. Zero
    // doubles as the failure mark, so "h:", "h:0" and "h:8x" all end at port 80.
    if (c < '0' || c > '9' || port > 65535) {
      port = 0;
      break;
    }
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  result.port = (port == 0 || port > 65535) ? 80 : static_cast<uint16_t>(port);
  return result;
}

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<HostPort> ParseStrictHost(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (!IsHostChar(c)) return std::nullopt;
  }
  HostPort host{std::string(name), 80};
  if (colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    // Five digits can't exceed 99999, so the sum needs no overflow check; "00080" is read as 80,
    // "000080" is refused.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned long port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    host.port = static_cast<uint16_t>(port);
  }
  return host;
}

std::optional<std::vector<HostPort>> ParseRepositoryHostList(std::string_view setting) {
  std::vector<HostPort> hosts;
  // A blank setting is a valid empty list, but a blank piece, as in "a,,b" or "a,", fails the
  // whole setting.
  if (Trimmed(setting).empty()) return hosts;
  while (true) {
    const size_t comma = setting.find(',');
    std::optional<HostPort> host = ParseStrictHost(Trimmed(setting.substr(0, comma)));
    if (!host) return std::nullopt;
    hosts.push_back(std::move(*host));
    if (comma == std::string_view::npos) break;
    setting.remove_prefix(comma + 1);
  }
  return hosts;
}

std::string HostHeaderValue(const HostPort& host) {
  if (host.port == 80) return host.host;
  return host.host + ":" + std::to_string(host.port);
}

}  // namespace varnelo
