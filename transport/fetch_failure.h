// What ends a fetch of the transport layer (fetch.h, the range fetch of
// ranges/range_fetch.h) short of its end: the kinds and their names for logs
// and test output. The HTTP client's own failures are http/transfer_failure.h's;
// users read the installer's texts (installer/user_texts.h), never these names.
#pragma once

namespace varnelo {

enum class FetchError {
  kNone,
  kTransfer,     // the HTTP client's failure; `transfer` says which
  kLocalFile,    // the local file cannot be created or written; `system_error`
  kDiskReserve,  // the body would leave less than the reserve free
  kTooLarge,     // the body is longer than max_bytes
  kTooSlow,      // the body arrives more slowly than the floor
  kCancelled,    // the caller stopped it
  kBadRange,     // a resumed transfer's 206 answer is not the rest that was asked for
};

const char* to_string(FetchError error);

}  // namespace varnelo
