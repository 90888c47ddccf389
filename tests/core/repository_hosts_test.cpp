// The run's hosts: asked in order, a failed one skipped for the rest of the
// run, and each with the route its connections take.
#include "transport/repository_hosts.h"

#include <gtest/gtest.h>

#include <optional>

namespace varnelo {
namespace {

TEST(RepositoryHosts, AFailedHostIsSkippedAndEachKeepsItsRoute) {
  RepositoryHosts hosts({{"main.example", 80}, {"mirror1.example", 8080}, {"mirror2.example", 80}});
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts.at(1), (HostPort{"mirror1.example", 8080}));
  EXPECT_EQ(hosts.NextUsable(0), std::optional<size_t>(0));
  hosts.MarkFailed(0);
  hosts.MarkFailed(7);  // no such host: nothing changes
  EXPECT_EQ(hosts.NextUsable(0), std::optional<size_t>(1));
  EXPECT_EQ(hosts.NextUsable(2), std::optional<size_t>(2));
  hosts.MarkFailed(2);
  EXPECT_EQ(hosts.NextUsable(2), std::nullopt);
  EXPECT_EQ(hosts.NextUsable(1), std::optional<size_t>(1));
  hosts.MarkFailed(1);
  EXPECT_EQ(hosts.NextUsable(0), std::nullopt);

  // Direct until set; a route set for one host is that host's only.
  EXPECT_TRUE(hosts.RouteOf(1).empty());
  const ProxyRoute via{ProxyHopTo({"proxy.example", 3128}), DirectHop()};
  hosts.SetRoute(1, via);
  hosts.SetRoute(9, via);  // no such host
  EXPECT_EQ(hosts.RouteOf(1), via);
  EXPECT_TRUE(hosts.RouteOf(0).empty());
  EXPECT_TRUE(hosts.RouteOf(9).empty());
  EXPECT_EQ(RepositoryHosts({}).NextUsable(0), std::nullopt);
}

}  // namespace
}  // namespace varnelo
