// The fetch of one repository resource into a local file, bounded in size,
// in the free space it may take and in how slowly it may arrive.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "http/transfer_pace.h"
#include "transport/fetch_failure.h"
#include "transport/fetched_resource.h"
#include "transport/retry_policy.h"

namespace varnelo {

// Free space a fetch or an unpacking must leave on the volume.
inline constexpr uint64_t kDiskReserveBytes = 64ull << 20;

struct FetchLimits {
  // The body may bring at most this many bytes.
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();
  // The volume of the local file keeps at least this much free space.
  uint64_t disk_reserve = kDiskReserveBytes;
  // A transfer that brings fewer than `slow_floor_bytes_per_second` on
  // average over any `slow_window_ms` fails.
  unsigned slow_window_ms = 60000;
  uint64_t slow_floor_bytes_per_second = 1024;
  PaceFloor pace() const { return {slow_window_ms, slow_floor_bytes_per_second}; }
  // Once a stop is requested, the fetch stops at its next piece of data
  // (and a wait before a retry ends at once).
  std::stop_token stop{};
  // How often, and after how long, a failed fetch is tried again
  // (resilient_fetch.h; a single Fetch does not retry).
  RetrySchedule retry{};
};

struct [[nodiscard]] FetchResult {
  FetchError error = FetchError::kNone;
  TransferFailure transfer;
  uint32_t system_error = 0;
  // After a transfer failure: the body bytes kept (in the local file, or in
  // memory for FetchResource), which a retry may continue from with
  // `validator` (0: nothing was kept).
  uint64_t bytes_kept = 0;
  // The validator of the answer that brought them: its ETag, else its
  // Last-Modified, when it also said "Accept-Ranges: bytes".
  std::string validator;
  // The resilient fetch (resilient_fetch.h): the run's host that gave this
  // result.
  size_t host = 0;
  bool ok() const { return error == FetchError::kNone; }
};

// Where a fetch continues: the local file already holds the first `offset`
// body bytes of an answer whose validator is `validator`.
struct ResumePoint {
  uint64_t offset = 0;
  std::string validator;
};

// What a fetch tells while it works, on the fetching thread; it must not wait.
class FetchEvents {
 public:
  virtual ~FetchEvents() = default;
  // As the body arrives: the body bytes of this resource received so far
  // (kept from before included), and the whole body's size when the answer
  // announced it.
  virtual void OnFetchProgress(uint64_t bytes, std::optional<uint64_t> total) = 0;
  // The resilient fetch (resilient_fetch.h) waits `delay_ms` before its try
  // number `retry` + 1 (1: the first retry).
  virtual void OnRetryWaiting(unsigned retry, uint32_t delay_ms) = 0;
};

// Creates (or empties) `local_path`, shared with nobody, then GETs the base
// path of the repository + `remote_name` and writes the body into it as it
// arrives. On success the file is closed and complete. On a failure of the
// transfer after some body bytes of an answer that a range request can
// continue (bytes_kept, validator), they stay in the file; on any other
// failure the local file is deleted.
//
// With `resume`, the file is kept and the request asks for the rest ("Range:
// bytes=offset-", "If-Range: validator"): a 206 whose Content-Range starts at
// the offset is appended, a 200 (the resource changed, or the server ignores
// ranges) replaces the file's bytes, and any other 206 fails with kBadRange.
FetchResult Fetch(HttpClient& client, std::string_view remote_name, const std::wstring& local_path,
                  const FetchLimits& limits = {}, const ResumePoint* resume = nullptr,
                  FetchEvents* events = nullptr);

// Fetch into `resource` rather than a file: the body stays in resource.bytes
// (in_memory true, no file made) while it is at most `memory_limit` bytes as
// announced or as it grows; once it is known or grows to be larger, what is
// held is written to resource.path (set by the caller) and the rest follows it
// there (in_memory false). A limit of 0 is the file only, as Fetch. The
// bounds, the progress and the resume work as for Fetch, the disk's reserve
// for the file only; a kept cut transfer stays where it was (its bytes in
// memory, or the file), and `resume` continues from there. On any other
// failure the bytes are freed and the file deleted.
FetchResult FetchResource(HttpClient& client, std::string_view remote_name,
                          FetchedResource& resource, size_t memory_limit,
                          const FetchLimits& limits = {}, const ResumePoint* resume = nullptr,
                          FetchEvents* events = nullptr);

}  // namespace varnelo
