#include "transport/resilient_fetch.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "transport/body_store.h"
#include "transport/bounded_lookup.h"

namespace varnelo {
namespace {

// Waits `delay_ms` unless a stop is requested first (seen within
// kStopPollInterval); false when stopped. The stop is looked at rather than
// waited on: a wait on a stop_token registers a stop_callback, whose removal
// can wait for ever with this toolchain's runtime (bounded_lookup.h).
bool WaitUnlessStopped(uint32_t delay_ms, const std::stop_token& stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - now, kStopPollInterval));
  }
  return false;
}

// What the failed try `result` calls for. A resumed request refused with
// 416 or answered with the wrong range is tried again from the start.
RetryVerdict VerdictForFetch(const FetchResult& result, bool resumed) {
  switch (result.error) {
    case FetchError::kTransfer:
      if (resumed && result.transfer.error == TransferError::kStatus &&
          result.transfer.status == 416) {
        return RetryVerdict::kRetry;
      }
      return VerdictFor(result.transfer);
    case FetchError::kBadRange:
      return RetryVerdict::kRetry;
    case FetchError::kTooSlow:
      return RetryVerdict::kNextHost;
    case FetchError::kNone:
    case FetchError::kLocalFile:
    case FetchError::kDiskReserve:
    case FetchError::kTooLarge:
    case FetchError::kCancelled:
      break;
  }
  return RetryVerdict::kFinal;
}

}  // namespace

RepositoryHosts::RepositoryHosts(std::vector<RepositoryHost> hosts)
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
  return index < routes_.size() ? routes_[index] : ProxyRoute{};
}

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

FetchResult ResilientFetcher::FetchArchive(std::string_view remote_name, FetchedArchive& archive,
                                           size_t memory_limit, const FetchLimits& limits,
                                           FetchEvents* events) {
  return FetchWithRetries(
      limits, events,
      [&](HttpClient& client, const ResumePoint* resume, FetchEvents* try_events) {
        return varnelo::FetchArchive(client, remote_name, archive, memory_limit, limits, resume,
                                     try_events);
      },
      [&] { DiscardFetchedArchive(archive); });
}

FetchResult ResilientFetcher::FetchWithRetries(const FetchLimits& limits, FetchEvents* events,
                                               const TryFetch& try_fetch,
                                               const std::function<void()>& discard) {
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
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
      const bool resumed = resume.has_value();
      last = try_fetch(client, resume ? &*resume : nullptr, events);
      last.host = *host;
      if (last.ok()) return last;
      resume.reset();
      if (last.bytes_kept > 0) resume = ResumePoint{last.bytes_kept, last.validator};
      const RetryVerdict verdict = VerdictForFetch(last, resumed);
      if (verdict == RetryVerdict::kFinal) return give_up(std::move(last));
      if (verdict == RetryVerdict::kNextHost || retry >= limits.retry.retries) break;
      const uint32_t delay = RetryDelayMs(limits.retry, retry + 1,
                                          last.transfer.retry_after_seconds, jitter(random_));
      if (events) events->OnRetryWaiting(retry + 1, delay);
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
    resume.reset();
  }
  return give_up(std::move(last));
}

RangeFetchResult ResilientFetcher::FetchPackRanges(
    std::string_view remote_name, const std::function<std::vector<ByteRange>()>& next_ranges,
    const std::function<RangeSink&()>& sink, const FetchLimits& limits) {
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  RangeFetchResult last;
  const std::optional<size_t> host = hosts_.NextUsable(0);
  if (!host) {
    last.fetch.error = FetchError::kTransfer;
    last.fetch.transfer.error = TransferError::kInvalidRequest;
    return last;
  }
  HttpClient& client = ClientFor(*host);
  unsigned retries = 0;
  for (;;) {
    const std::vector<ByteRange> ranges = next_ranges();
    if (ranges.empty()) return last;
    last = FetchRanges(client, remote_name, ranges, sink(), limits);
    if (last.answer == RangeAnswer::kWholeResource) return last;
    uint64_t brought = 0;
    for (uint64_t bytes : last.received) brought += bytes;
    if (last.fetch.ok()) {
      // A server may answer fewer ranges than asked; the rest are asked
      // again while answers bring something.
      if (brought == 0 || retries >= limits.retry.retries) return last;
      ++retries;
      continue;
    }
    if (last.fetch.error == FetchError::kCancelled) return last;
    const RetryVerdict verdict = VerdictForFetch(last.fetch, false);
    if (verdict != RetryVerdict::kRetry || retries >= limits.retry.retries) return last;
    ++retries;
    const uint32_t delay = RetryDelayMs(limits.retry, retries,
                                        last.fetch.transfer.retry_after_seconds, jitter(random_));
    if (!WaitUnlessStopped(delay, limits.stop)) {
      last.fetch = FetchResult{};
      last.fetch.error = FetchError::kCancelled;
      return last;
    }
  }
}

}  // namespace varnelo
