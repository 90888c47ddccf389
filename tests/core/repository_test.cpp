/*
 * Parses host settings and turns each result back into a Host header value, checking both
 * directions from one table.
 */
#include <gtest/gtest.h>

#include "update/repository.h"

namespace varnelo {
namespace {

TEST(RepositoryHost, SettingForms) {
  struct Case {
    const char* setting;
    const char* host;
    uint16_t port;
    const char* header;
  };
  // An empty port, one above 65535 such as 99999, or one with a stray letter falls back to 80. The
  // header leaves out port 80 even when the setting spelled it.
  const Case cases[] = {
      {"repo.example.com", "repo.example.com", 80, "repo.example.com"},
      {"repo.example.com:80", "repo.example.com", 80, "repo.example.com"},
      {"127.0.0.1:8080", "127.0.0.1", 8080, "127.0.0.1:8080"},
      {"host:", "host", 80, "host"},
      {"host:99999", "host", 80, "host"},
      {"host:8x", "host", 80, "host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const RepositoryHost host = ParseRepositoryHost(c.setting);
    EXPECT_EQ(host.host, c.host);
    EXPECT_EQ(host.port, c.port);
    EXPECT_EQ(HostHeaderValue(host), c.header);
  }
}

}  // namespace
}  // namespace varnelo
