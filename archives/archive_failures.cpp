/*
 * Turns the failure enums of the archive steps into fixed text for logs and test output. The texts
 * are string literals, so callers neither free nor copy them.
 */
#include "archives/archive_failures.h"

namespace varnelo {

const char* to_string(SevenZipLoadResult result) {
  switch (result) {
    case SevenZipLoadResult::kLoaded: return "loaded";
    case SevenZipLoadResult::kFileUnreadable: return "file-unreadable";
    case SevenZipLoadResult::kDigestMismatch: return "digest-mismatch";
    case SevenZipLoadResult::kLoadFailed: return "load-failed";
    case SevenZipLoadResult::kExportMissing: return "export-missing";
  }
  // There is no default case, so a value matching no enumerator, such as one cast from the integer
  // 99, ends up here and still gives printable text, not null.
  return "?";
}

const char* to_string(UnpackError error) {
  switch (error) {
    case UnpackError::kNone: return "none";
    case UnpackError::kNoArchive: return "no-archive";
    case UnpackError::kLibraryUnusable: return "library-unusable";
    case UnpackError::kNotAnArchive: return "not-an-archive";
    case UnpackError::kItemMissing: return "item-missing";
    case UnpackError::kTooLarge: return "too-large";
    case UnpackError::kDiskReserve: return "disk-reserve";
    case UnpackError::kWriteFailed: return "write-failed";
    case UnpackError::kExtractFailed: return "extract-failed";
    case UnpackError::kStopped: return "stopped";
  }
  return "?";
}

}  // namespace varnelo
