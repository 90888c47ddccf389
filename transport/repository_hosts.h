// The run's repository hosts: the main host and its mirrors, which of them
// failed, and the route each one's connections take. Platform-free.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "http/host_port.h"
#include "http/proxy_route.h"

namespace varnelo {

// The run's repository hosts in the order they are asked: the main host,
// then its mirrors. A host that failed a resource after its retries is not
// asked again in the run. Safe to share between threads.
class RepositoryHosts {
 public:
  explicit RepositoryHosts(std::vector<HostPort> hosts);

  size_t size() const { return hosts_.size(); }
  const HostPort& at(size_t index) const { return hosts_[index]; }
  // The first host at or after `from` that has not failed.
  std::optional<size_t> NextUsable(size_t from) const;
  void MarkFailed(size_t index);
  // The route (proxy_route.h) of a host's connections: direct until set, and
  // set before the run's first fetch from that host.
  void SetRoute(size_t index, ProxyRoute route);
  ProxyRoute RouteOf(size_t index) const;

 private:
  const std::vector<HostPort> hosts_;
  mutable std::mutex mutex_;
  std::vector<bool> failed_;
  std::vector<ProxyRoute> routes_;
};

}  // namespace varnelo
