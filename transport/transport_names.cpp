// Names of the transport's results, for logs and test output. Users read the
// installer's texts (installer/user_texts.h), never these.
#include "transport/byte_ranges.h"
#include "transport/fetch.h"
#include "transport/http_message.h"
#include "transport/range_answer.h"
#include "transport/retry_policy.h"
#include "transport/transfer_failure.h"

namespace varnelo {

// The names are string literals, so the pointer stays valid for the whole program and the caller
// frees nothing. With no default in the switch, a compiler with switch warnings on can point out
// an enumerator added without a name.
const char* to_string(TransferError error) {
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
  // Reached only by a value that matches no case above, such as an integer cast to the type. The
  // caller still gets a printable string and not a null pointer.
  return "?";
}

// For kTransfer this name says only that the transfer failed; the cause is the separate
// TransferError, which the overload above names. Both enums have a kTooSlow and both give
// "too-slow", so a log that must tell them apart has to say which one it printed.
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

// Besides kNone, the values match the ways an HTTP/1.1 body can end: a declared length, chunked
// coding, or the close of the connection.
const char* to_string(HttpBodyFraming framing) {
  switch (framing) {
    case HttpBodyFraming::kNone: return "none";
    case HttpBodyFraming::kLength: return "length";
    case HttpBodyFraming::kChunked: return "chunked";
    case HttpBodyFraming::kUntilClose: return "until-close";
  }
  return "?";
}

// The text "stopped-by-receiver" is also what TransferError::kStoppedByReceiver gives, so the word
// alone does not tell which layer was stopped.
const char* to_string(MultipartError error) {
  switch (error) {
    case MultipartError::kNone: return "none";
    case MultipartError::kPreambleTooLong: return "preamble-too-long";
    case MultipartError::kInvalidBoundaryLine: return "invalid-boundary-line";
    case MultipartError::kNoParts: return "no-parts";
    case MultipartError::kPartHeadTooLarge: return "part-head-too-large";
    case MultipartError::kTooManyPartHeaderLines: return "too-many-part-header-lines";
    case MultipartError::kInvalidPartHeader: return "invalid-part-header";
    case MultipartError::kMissingContentRange: return "missing-content-range";
    case MultipartError::kInvalidContentRange: return "invalid-content-range";
    case MultipartError::kPartLengthMismatch: return "part-length-mismatch";
    case MultipartError::kTruncated: return "truncated";
    case MultipartError::kEpilogueTooLong: return "epilogue-too-long";
    case MultipartError::kStoppedByReceiver: return "stopped-by-receiver";
  }
  return "?";
}

// The enum's type picks the overload at compile time. As "none" is shared with other overloads
// here, a reader of the output needs the context to know what was absent.
const char* to_string(RangeAnswer answer) {
  switch (answer) {
    case RangeAnswer::kNone: return "none";
    case RangeAnswer::kMultipart: return "multipart";
    case RangeAnswer::kSinglePart: return "single-part";
    case RangeAnswer::kWholeResource: return "whole-resource";
  }
  return "?";
}

const char* to_string(RetryVerdict verdict) {
  switch (verdict) {
    case RetryVerdict::kRetry: return "retry";
    case RetryVerdict::kNextHost: return "next-host";
    case RetryVerdict::kFinal: return "final";
  }
  return "?";
}

}  // namespace varnelo
