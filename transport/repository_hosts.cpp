/*
 * Keeps each host's failure and route behind one mutex, in vectors that share the host's index;
 * hosts_ is const and needs no lock. An index past the end is ignored, or yields an empty route.
 */
#include "transport/repository_hosts.h"

#include <utility>

namespace varnelo {

RepositoryHosts::RepositoryHosts(std::vector<HostPort> hosts)
    : hosts_(std::move(hosts)), failed_(hosts_.size(), false), routes_(hosts_.size()) {}

std::optional<size_t> RepositoryHosts::NextUsable(size_t from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = from; i < hosts_.size(); ++i) {
    if (!failed_[i]) return i;
  }
  return std::nullopt;
}

void RepositoryHosts::MarkFailed(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < failed_.size()) failed_[index] = true;
}

void RepositoryHosts::SetRoute(size_t index, ProxyRoute route) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < routes_.size()) routes_[index] = std::move(route);
}

ProxyRoute RepositoryHosts::RouteOf(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned as a copy, so the caller holds nothing that SetRoute could change.
  return index < routes_.size() ? routes_[index] : ProxyRoute{};
}

}  // namespace varnelo
