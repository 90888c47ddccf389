// Names of the unpacking's results, for logs and test output.
#include "archives/unpack_archive.h"

namespace varnelo {

// The result points to a string literal, which lasts as long as the program and must not be freed.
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
  // Reached when the value matches no enumerator, for example 99 cast to UnpackError, so the
  // caller need not check for null.
  return "?";
}

}  // namespace varnelo
