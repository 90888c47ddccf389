/*
 * Maps a fetch's result to the run's failure in one switch, keeping the detail that explains it:
 * the client's own failure for a transfer, the system error for a local file.
 */
#include "update/fetch_run_failure.h"

namespace varnelo {

RunFailure FetchFailure(const FetchResult& result, const std::wstring& relative_path,
                        const std::wstring& local_path) {
  switch (result.error) {
    case FetchError::kTransfer: {
      RunFailure failure = Failure(RunError::kFetch, relative_path);
      failure.transfer = result.transfer;
      return failure;
    }
    case FetchError::kLocalFile:
      return Failure(RunError::kLocalFile, local_path, {}, result.system_error);
    case FetchError::kDiskReserve:
      return Failure(RunError::kDiskReserve, relative_path);
    case FetchError::kTooLarge:
      return Failure(RunError::kTooLarge, relative_path);
    case FetchError::kTooSlow:
      return Failure(RunError::kTooSlow, relative_path);
    case FetchError::kCancelled:
      return Failure(RunError::kCancelled, relative_path);
    case FetchError::kBadRange:
      return Failure(RunError::kUnexpected, relative_path, L"Content-Range");
    case FetchError::kNone:
      break;
  }
  // Reached through kNone: a result without an error still yields a failure here, so callers check
  // the result first.
  return Failure(RunError::kUnexpected, relative_path);
}

}  // namespace varnelo
