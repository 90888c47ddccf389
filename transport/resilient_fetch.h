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
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/host_port.h"
#include "http/http_client.h"
#include "http/proxy_route.h"
#include "transport/fetch.h"
#include "transport/fetched_resource.h"
#include "transport/repository_hosts.h"

namespace varnelo {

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

  // The same with FetchResource (fetch.h): `resource` (its path set by the
  // caller) holds the body in memory up to `memory_limit` bytes, in its file
  // beyond. A cut transfer is continued from where it is kept; on failure
  // the bytes are freed and any file deleted.
  FetchResult FetchResource(std::string_view remote_name, FetchedResource& resource,
                            size_t memory_limit, const FetchLimits& limits,
                            FetchEvents* events = nullptr);

  // The client of the first of the run's hosts that has not failed (the
  // one connection of this fetcher to it); null when every host has.
  HttpClient* FirstUsableClient();
  // The delay before retry number `retry` (RetryDelayMs), its jitter drawn
  // from this fetcher's own source.
  uint32_t DrawRetryDelay(const RetrySchedule& schedule, unsigned retry, int retry_after_seconds);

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

// Waits `delay_ms` unless a stop is requested first (seen within
// proxy/bounded_lookup.h's kStopPollInterval); false when stopped.
[[nodiscard]] bool WaitUnlessStopped(uint32_t delay_ms, const std::stop_token& stop);

}  // namespace varnelo
