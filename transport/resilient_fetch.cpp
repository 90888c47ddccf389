/*
 * Wraps the single fetches of fetch.h in retries, resumes and a walk over the run's hosts. Both
 * public fetches hand FetchWithRetries two callbacks, one that makes a try and one that drops what
 * a try kept, so the loop need not know whether the body is in memory or in a file. Clients are
 * created on first use and reused for later resources, while host failures go to the shared
 * RepositoryHosts and so steer other fetchers too.
 */
#include "transport/resilient_fetch.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "proxy/bounded_lookup.h"
#include "transport/body_store.h"

namespace varnelo {

// The stop is looked at rather than waited on: a wait on a stop_token
// registers a stop_callback, whose removal can wait for ever with this
// toolchain's runtime (bounded_lookup.h).
bool WaitUnlessStopped(uint32_t delay_ms, const std::stop_token& stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  // The stop is tested before the deadline, so a stop already requested gives false even for a
  // delay of 0.
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - now, kStopPollInterval));
  }
  return false;
}

// One empty client slot per host. The object's address is mixed into the seed so that fetchers
// created within the same clock tick still draw different delays.
ResilientFetcher::ResilientFetcher(RepositoryHosts& hosts, unsigned connect_timeout_ms,
                                   unsigned read_timeout_ms)
    : hosts_(hosts),
      connect_timeout_ms_(connect_timeout_ms),
      read_timeout_ms_(read_timeout_ms),
      clients_(hosts.size()),
      random_(static_cast<std::minstd_rand::result_type>(
          ::GetTickCount() ^ reinterpret_cast<uintptr_t>(this))) {}

ResilientFetcher::~ResilientFetcher() = default;

HttpClient& ResilientFetcher::ClientFor(size_t host) {
  if (!clients_[host]) {
    // The route is read once, here: a SetRoute after the host's first use does not reach the
    // client already made.
    clients_[host] = std::make_unique<HttpClient>(hosts_.at(host), hosts_.RouteOf(host));
    clients_[host]->SetConnectTimeout(connect_timeout_ms_);
    clients_[host]->SetReadTimeout(read_timeout_ms_);
  }
  return *clients_[host];
}

FetchResult ResilientFetcher::Fetch(std::string_view remote_name, const std::wstring& local_path,
                                    const FetchLimits& limits, FetchEvents* events) {
  return FetchWithRetries(
      limits, events,
      [&](HttpClient& client, const ResumePoint* resume, FetchEvents* try_events) {
        return varnelo::Fetch(client, remote_name, local_path, limits, resume, try_events);
      },
      [&] { ::DeleteFileW(local_path.c_str()); });
}

FetchResult ResilientFetcher::FetchResource(std::string_view remote_name,
                                            FetchedResource& resource, size_t memory_limit,
                                            const FetchLimits& limits, FetchEvents* events) {
  return FetchWithRetries(
      limits, events,
      [&](HttpClient& client, const ResumePoint* resume, FetchEvents* try_events) {
        return varnelo::FetchResource(client, remote_name, resource, memory_limit, limits, resume,
                                      try_events);
      },
      [&] { DiscardFetchedResource(resource); });
}

// The outer loop walks the hosts and the inner one the tries on a host. `resume` is set exactly
// while a failed try's bytes are kept, and each way out either continues from them or discards
// them.
FetchResult ResilientFetcher::FetchWithRetries(const FetchLimits& limits, FetchEvents* events,
                                               const TryFetch& try_fetch,
                                               const std::function<void()>& discard) {
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  // This initial failure is what the caller gets when every host had already failed before the
  // call, since no try then replaces it.
  FetchResult last;
  last.error = FetchError::kTransfer;
  last.transfer.error = TransferError::kInvalidRequest;  // no host at all
  std::optional<ResumePoint> resume;
  const auto give_up = [&](FetchResult result) {
    if (resume) discard();
    return result;
  };
  for (std::optional<size_t> host = hosts_.NextUsable(0); host;
       host = hosts_.NextUsable(*host + 1)) {
    HttpClient& client = ClientFor(*host);
    for (unsigned retry = 0;; ++retry) {
      // Noted before `resume` is replaced below, because the verdict depends on whether the try
      // just made was a resumed one.
      const bool resumed = resume.has_value();
      last = try_fetch(client, resume ? &*resume : nullptr, events);
      last.host = *host;
      if (last.ok()) return last;
      // The new point replaces the old: a try cut at 3000 bytes and its continuation cut at 5000
      // make the next one start at 5000. A try that kept nothing makes the next one start from
      // zero.
      resume.reset();
      if (last.bytes_kept > 0) resume = ResumePoint{last.bytes_kept, last.validator};
      const RetryVerdict verdict = VerdictForFetch(last.error, last.transfer, resumed);
      // A final failure ends the whole fetch without marking the host failed, so later resources
      // may still ask it.
      if (verdict == RetryVerdict::kFinal) return give_up(std::move(last));
      // `retry` counts from 0, so with 3 retries allowed the fourth failed try leaves the loop.
      if (verdict == RetryVerdict::kNextHost || retry >= limits.retry.retries) break;
      const uint32_t delay = RetryDelayMs(limits.retry, retry + 1,
                                          last.transfer.retry_after_seconds, jitter(random_));
      if (events) events->OnRetryWaiting(retry + 1, delay);
      // A stop during the wait replaces the last try's failure with a plain kCancelled, and the
      // host is not marked failed.
      if (!WaitUnlessStopped(delay, limits.stop)) {
        last = FetchResult{};
        last.error = FetchError::kCancelled;
        return give_up(std::move(last));
      }
    }
    // This host failed the resource; what it sent of it is not continued
    // from another.
    hosts_.MarkFailed(*host);
    if (resume) discard();
    // Cleared so that the next host starts from the first byte, and so that give_up after the last
    // host does not discard twice.
    resume.reset();
  }
  return give_up(std::move(last));
}

HttpClient* ResilientFetcher::FirstUsableClient() {
  const std::optional<size_t> host = hosts_.NextUsable(0);
  // The client stays owned by this fetcher, so the pointer must not outlive it.
  return host ? &ClientFor(*host) : nullptr;
}

// `retry` counts from 1 here, as in the call FetchWithRetries makes with retry + 1.
uint32_t ResilientFetcher::DrawRetryDelay(const RetrySchedule& schedule, unsigned retry,
                                          int retry_after_seconds) {
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  return RetryDelayMs(schedule, retry, retry_after_seconds, jitter(random_));
}

}  // namespace varnelo
