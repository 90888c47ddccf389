/*
 * Checks how text settings become host and port pairs, and how a pair is written back as a Host
 * header value. A single setting is read leniently and yields a host even when its port is
 * unusable, while a comma-separated list is refused as a whole for one bad item.
 */
#include <gtest/gtest.h>

#include "http/host_port.h"

namespace varnelo {
namespace {

TEST(HostPort, SettingForms) {
  struct Case {
    const char* setting;
    const char* host;
    uint16_t port;
    const char* header;
  };
  // An empty, non-numeric or too large port falls back to 80, and port 80 is left out of the
  // header value.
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
    const HostPort host = ParseRepositoryHost(c.setting);
    EXPECT_EQ(host.host, c.host);
    EXPECT_EQ(host.port, c.port);
    EXPECT_EQ(HostHeaderValue(host), c.header);
  }
}

TEST(HostPort, MirrorLists) {
  const auto hosts = ParseRepositoryHostList(" a.example.com , 127.0.0.1:8081,m_2:65535");
  ASSERT_TRUE(hosts.has_value());
  ASSERT_EQ(hosts->size(), 3u);
  EXPECT_EQ(HostHeaderValue((*hosts)[0]), "a.example.com");
  EXPECT_EQ(HostHeaderValue((*hosts)[1]), "127.0.0.1:8081");
  EXPECT_EQ((*hosts)[2].port, 65535);
  // An empty setting is a valid list of no hosts, distinct from the nullopt of a malformed one.
  EXPECT_EQ(ParseRepositoryHostList(""), std::vector<HostPort>{});
  EXPECT_EQ(ParseRepositoryHostList("  "), std::vector<HostPort>{});
  for (const char* malformed : {"a,", ",a", "a,,b", "a:0", "a:65536", "a:", "a:8x", "a b",
                                "a/b", "http://a", ":80", "a:123456"}) {
    SCOPED_TRACE(malformed);
    EXPECT_FALSE(ParseRepositoryHostList(malformed).has_value());
  }
}

}  // namespace
}  // namespace varnelo
