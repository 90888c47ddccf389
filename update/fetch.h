// The fetch of one repository resource into a local file, bounded in size,
// in the free space it may take and in how slowly it may arrive.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <stop_token>
#include <string_view>

#include "update/http_client.h"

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
  // Once a stop is requested, the fetch stops at its next piece of data.
  std::stop_token stop{};
};

enum class FetchError {
  kNone,
  kTransfer,     // the HTTP client's failure; `transfer` says which
  kLocalFile,    // the local file cannot be created or written; `system_error`
  kDiskReserve,  // the body would leave less than the reserve free
  kTooLarge,     // the body is longer than max_bytes
  kTooSlow,      // the body arrives more slowly than the floor
  kCancelled,    // the caller stopped it
};

struct [[nodiscard]] FetchResult {
  FetchError error = FetchError::kNone;
  TransferFailure transfer;
  uint32_t system_error = 0;
  bool ok() const { return error == FetchError::kNone; }
};

// Creates (or empties) `local_path`, shared with nobody, then GETs the base
// path of the repository + `remote_name` and writes the body into it as it
// arrives. On any failure the local file is deleted; on success it is closed
// and complete.
FetchResult Fetch(HttpClient& client, std::string_view remote_name, const std::wstring& local_path,
                  const FetchLimits& limits = {});

}  // namespace varnelo
