// What went wrong in one HTTP transfer, as the client and the socket layer
// tell it. The words a user reads for each kind are the installer's.
#pragma once

#include <string>

namespace varnelo {

// What failed in a transfer, as the HTTP client and the socket layer tell it.
enum class TransferError {
  kNone,
  kStatus,              // a status outside 200-299; status_line holds it as received
  kSocket,              // a Windows Sockets error; socket_error holds its number
  kConnectTimedOut,
  kReadTimedOut,
  kConnectionClosed,    // the server closed before the response was complete
  kStatusLineTooLong,
  kInvalidStatusLine,
  kHeaderLineTooLong,
  kInvalidHeaderLine,
  kHeadTooLarge,
  kTooManyHeaders,
  kInvalidContentLength,
  kInvalidChunkSize,
  kChunkSizeTooLarge,
  kInvalidChunkedBody,
  kInvalidRequest,      // the target or Host cannot go on the wire as it is
  kStoppedByReceiver,   // the receiver of the head or the body stopped the transfer
  kTooSlow,             // the head came more slowly than the pace floor (response_receiver.h)
};

struct [[nodiscard]] TransferFailure {
  TransferError error = TransferError::kNone;
  std::u16string status_line;  // kStatus: the bytes as received, one character each
  int socket_error = 0;        // kSocket
  int status = 0;              // kStatus: the status code
  int retry_after_seconds = -1;  // kStatus: the response's Retry-After in seconds, -1 when none
  // "host:port" of the proxy the request went to (or was to go to); empty
  // for a direct connection. With it, a status is the proxy's answer or one
  // it passed on, and `proxy_unreachable` says the proxy itself could not
  // be reached (kSocket, kConnectTimedOut).
  std::string proxy{};
  bool proxy_unreachable = false;
  bool ok() const { return error == TransferError::kNone; }
};

const char* to_string(TransferError error);

}  // namespace varnelo
