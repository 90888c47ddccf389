// The fetch of one repository resource over a link that may fail: a failure
// that can pass is tried again after a growing delay, a cut transfer is
// continued where it stopped, and a host that keeps failing gives way to the
// next of the run's hosts (retry_policy.h says which failure is which).
// Whoever served it, a resource is checked as before: the list by its
// signature, an archive by its files' digests, 7z.dll by its SHA-256.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "transport/fetch.h"
#include "transport/fetched_archive.h"
#include "transport/http_client.h"
#include "transport/proxy_route.h"
#include "transport/range_fetch.h"
#include "transport/repository.h"

namespace varnelo {

// The run's repository hosts in the order they are asked: the main host,
// then its mirrors. A host that failed a resource after its retries is not
// asked again in the run. Safe to share between threads.
class RepositoryHosts {
 public:
  explicit RepositoryHosts(std::vector<RepositoryHost> hosts);

  size_t size() const { return hosts_.size(); }
  const RepositoryHost& at(size_t index) const { return hosts_[index]; }
  // The first host at or after `from` that has not failed.
  std::optional<size_t> NextUsable(size_t from) const;
  void MarkFailed(size_t index);
  // The route (proxy_route.h) of a host's connections: direct until set, and
  // set before the run's first fetch from that host.
  void SetRoute(size_t index, ProxyRoute route);
  ProxyRoute RouteOf(size_t index) const;

 private:
  const std::vector<RepositoryHost> hosts_;
  mutable std::mutex mutex_;
  std::vector<bool> failed_;
  std::vector<ProxyRoute> routes_;
};

// Fetches resources from the run's hosts, keeping one kept-alive connection
// per host. One thread at a time may use a fetcher; the hosts' failures are
// shared with the run's other fetchers.
class ResilientFetcher {
 public:
  ResilientFetcher(RepositoryHosts& hosts, unsigned connect_timeout_ms, unsigned read_timeout_ms);
  ~ResilientFetcher();
  ResilientFetcher(const ResilientFetcher&) = delete;
  ResilientFetcher& operator=(const ResilientFetcher&) = delete;

  // Fetch (fetch.h) of `remote_name` into `local_path`, tried per host up to
  // limits.retry.retries more times with the schedule's delays while the
  // failure may pass, continuing a cut transfer with a range request where
  // the server allows it, then on the next usable host. A wait ends at once
  // when limits.stop is requested (kCancelled). The result is the last
  // try's; on failure the local file is deleted.
  FetchResult Fetch(std::string_view remote_name, const std::wstring& local_path,
                    const FetchLimits& limits, FetchEvents* events = nullptr);

  // The same with FetchArchive (fetch.h): `archive` (its path set by the
  // caller) holds the body in memory up to `memory_limit` bytes, in its file
  // beyond. A cut transfer is continued from where it is kept; on failure
  // the bytes are freed and any file deleted.
  FetchResult FetchArchive(std::string_view remote_name, FetchedArchive& archive,
                           size_t memory_limit, const FetchLimits& limits,
                           FetchEvents* events = nullptr);

  // Range requests of one pack (range_fetch.h) to the first host that has
  // not failed. Before each try, `next_ranges` gives the ranges still wanted
  // (none: done) and then `sink` the receiver of that try. A try is made
  // again after the schedule's delay while its failure may pass, at most
  // limits.retry.retries times, and at once after an answer that left
  // ranges missing while each brings something (counted alike). No host is marked failed:
  // what a pack does not give, the caller fetches otherwise. An answer with
  // the whole resource ends the tries. The result is the last try's.
  RangeFetchResult FetchPackRanges(std::string_view remote_name,
                                   const std::function<std::vector<ByteRange>()>& next_ranges,
                                   const std::function<RangeSink&()>& sink,
                                   const FetchLimits& limits);

 private:
  // One try on `client`, continuing from `resume` when given.
  using TryFetch = std::function<FetchResult(HttpClient& client, const ResumePoint* resume,
                                             FetchEvents* events)>;

  // The retries, resumes and hosts around `try_fetch`; `discard` drops what
  // a try kept once it is not continued.
  FetchResult FetchWithRetries(const FetchLimits& limits, FetchEvents* events,
                               const TryFetch& try_fetch, const std::function<void()>& discard);
  HttpClient& ClientFor(size_t host);

  RepositoryHosts& hosts_;
  const unsigned connect_timeout_ms_;
  const unsigned read_timeout_ms_;
  std::vector<std::unique_ptr<HttpClient>> clients_;
  std::minstd_rand random_;
};

}  // namespace varnelo
