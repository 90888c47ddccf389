/*
 * Gives each TransferError a fixed, hyphenated name as a string literal, which the caller may keep
 * for the life of the process and must not free.
 */
#include "http/transfer_failure.h"

namespace varnelo {

const char* to_string(TransferError error) {
  // The switch has no default case, so a compiler that warns about unhandled enumerators can point
  // out a new TransferError without a name here.
  switch (error) {
    case TransferError::kNone: return "none";
    case TransferError::kStatus: return "status";
    case TransferError::kSocket: return "socket";
    case TransferError::kConnectTimedOut: return "connect-timed-out";
    case TransferError::kReadTimedOut: return "read-timed-out";
    case TransferError::kConnectionClosed: return "connection-closed";
    case TransferError::kStatusLineTooLong: return "status-line-too-long";
    case TransferError::kInvalidStatusLine: return "invalid-status-line";
    case TransferError::kHeaderLineTooLong: return "header-line-too-long";
    case TransferError::kInvalidHeaderLine: return "invalid-header-line";
    case TransferError::kHeadTooLarge: return "head-too-large";
    case TransferError::kTooManyHeaders: return "too-many-headers";
    case TransferError::kInvalidContentLength: return "invalid-content-length";
    case TransferError::kInvalidChunkSize: return "invalid-chunk-size";
    case TransferError::kChunkSizeTooLarge: return "chunk-size-too-large";
    case TransferError::kInvalidChunkedBody: return "invalid-chunked-body";
    case TransferError::kInvalidRequest: return "invalid-request";
    case TransferError::kStoppedByReceiver: return "stopped-by-receiver";
    case TransferError::kTooSlow: return "too-slow";
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer; the caller
  // still gets a printable string, not null.
  return "?";
}

}  // namespace varnelo
