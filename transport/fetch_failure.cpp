/*
 * Turns a FetchError into a fixed word; the switch has no default, so a value outside the
 * enumerators leaves it and gives "?", not a null pointer.
 */
#include "transport/fetch_failure.h"

namespace varnelo {

const char* to_string(FetchError error) {
  switch (error) {
    case FetchError::kNone: return "none";
    case FetchError::kTransfer: return "transfer";
    case FetchError::kLocalFile: return "local-file";
    case FetchError::kDiskReserve: return "disk-reserve";
    case FetchError::kTooLarge: return "too-large";
    case FetchError::kTooSlow: return "too-slow";
    case FetchError::kCancelled: return "cancelled";
    case FetchError::kBadRange: return "bad-range";
  }
  return "?";
}

}  // namespace varnelo
