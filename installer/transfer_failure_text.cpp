/*
 * Turns a failed transfer into the English text shown for it. TransferFailureText chooses by the
 * kind of error: a status line is passed on, a socket error goes to SocketErrorMessage, and the
 * other kinds with a text have a fixed sentence. SocketErrorMessage puts the number above the
 * words that SocketErrorText finds in a sorted table. Kinds without a message give an empty
 * string, which callers must be ready for.
 */
#include "installer/transfer_failure_text.h"

#include <algorithm>
#include <iterator>

namespace varnelo {
namespace {

// `text` views a string literal, so the table can be built at compile time and its texts stay
// valid for the whole run.
struct SocketErrorEntry {
  int code;
  std::u16string_view text;
};

// Ordered by number, for the binary search.
constexpr SocketErrorEntry kSocketErrors[] = {
    {10004, u"Interrupted system call."},
    {10009, u"Bad file number."},
    {10013, u"Permission denied."},
    {10014, u"Bad address."},
    {10022, u"Invalid argument."},
    {10024, u"Too many open files."},
    {10035, u"Operation would block."},
    {10036, u"Operation now in progress."},
    {10037, u"Operation already in progress."},
    {10038, u"Socket operation on non-socket."},
    {10039, u"Destination address required."},
    {10040, u"Message too long."},
    {10041, u"Protocol wrong type for socket."},
    {10042, u"Bad protocol option."},
    {10043, u"Protocol not supported."},
    {10044, u"Socket type not supported."},
    {10045, u"Operation not supported on socket."},
    {10046, u"Protocol family not supported."},
    {10047, u"Address family not supported by protocol family."},
    {10048, u"Address already in use."},
    {10049, u"Cannot assign requested address."},
    {10050, u"Network is down."},
    {10051, u"Network is unreachable."},
    {10052, u"Network dropped connection on reset."},
    {10053, u"Software caused connection abort."},
    {10054, u"Connection reset by peer."},
    {10055, u"No buffer space available."},
    {10056, u"Socket is already connected."},
    {10057, u"Socket is not connected."},
    {10058, u"Cannot send after socket shutdown."},
    {10059, u"Too many references."},
    {10060, u"Connection timed out."},
    {10061, u"Connection refused."},
    {10062, u"Too many levels of symbolic links."},
    {10063, u"File name too long."},
    {10064, u"Host is down."},
    {10065, u"No route to host."},
    {10066, u"Directory not empty."},
    {10067, u"Too many processes."},
    {10068, u"Too many users."},
    {10069, u"Disk quota exceeded."},
    {10070, u"Stale file handle reference."},
    {10071, u"Too many levels of remote in path."},
    {10091, u"Network subsystem is unavailable."},
    {10092, u"Winsock version not supported."},
    {10093, u"Winsock not initialized."},
    {10101, u"Graceful shutdown in progress."},
    {10109, u"Class type not found."},
    {11001, u"Host not found."},
    {11002, u"Non-authoritative host not found."},
    {11003, u"Non-recoverable error."},
    {11004, u"Valid name, no data record of requested type."},
};

}  // namespace

// The returned view points at a literal, so the caller may keep it without copying.
std::u16string_view SocketErrorText(int code) {
  const auto* end = std::end(kSocketErrors);
  // Finds the first entry whose code is not below the one wanted. 10061 lands on its own entry,
  // 10012 lands on 10013 and is turned down by the comparison below, and 11005 reaches the end,
  // which is why `end` is tested before the entry is read. An entry added out of order could make
  // the search miss codes that are in the table.
  const auto* it =
      std::lower_bound(std::begin(kSocketErrors), end, code,
                       [](const SocketErrorEntry& entry, int value) { return entry.code < value; });
  if (it != end && it->code == code) return it->text;
  return u"Unknown socket error.";
}

// 10061 gives "Socket Error # 10061", a line break and "Connection refused."; a number that is not
// in the table still appears in the first line, above "Unknown socket error.".
std::u16string SocketErrorMessage(int code) {
  std::u16string message = u"Socket Error # ";
  // to_string yields only ASCII digits and perhaps a minus sign, so widening one character at a
  // time is exact.
  for (char c : std::to_string(code)) message.push_back(static_cast<char16_t>(c));
  message += u"\r\n";
  message += SocketErrorText(code);
  return message;
}

// Which other field of `failure` is read depends on `error`: status_line for kStatus, socket_error
// for kSocket, none for the rest. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a new kind that has no text yet.
std::u16string TransferFailureText(const TransferFailure& failure) {
  switch (failure.error) {
    case TransferError::kStatus:
      // The line goes out unchanged, with no prefix, so an empty status line gives an empty text.
      return failure.status_line;
    case TransferError::kSocket:
      return SocketErrorMessage(failure.socket_error);
    case TransferError::kConnectTimedOut:
      return u"Connect timed out.";
    case TransferError::kReadTimedOut:
      return u"Read timed out.";
    case TransferError::kConnectionClosed:
      return u"Connection Closed Gracefully.";
    case TransferError::kStatusLineTooLong:
      return u"HTTP status line too long.";
    case TransferError::kInvalidStatusLine:
      return u"Invalid HTTP status line.";
    case TransferError::kHeaderLineTooLong:
      return u"HTTP header line too long.";
    case TransferError::kInvalidHeaderLine:
      return u"Invalid HTTP header line.";
    case TransferError::kHeadTooLarge:
      return u"HTTP response header too large.";
    case TransferError::kTooManyHeaders:
      return u"Too many HTTP header lines.";
    case TransferError::kInvalidContentLength:
      return u"Invalid HTTP Content-Length.";
    case TransferError::kInvalidChunkSize:
      return u"Invalid HTTP chunk size.";
    case TransferError::kChunkSizeTooLarge:
      return u"HTTP chunk size too large.";
    case TransferError::kInvalidChunkedBody:
      return u"Invalid HTTP chunked body.";
    case TransferError::kInvalidRequest:
      return u"Invalid HTTP request address.";
    // No error, or a stop asked for by the receiver, has nothing to tell the user; both fall out
    // of the switch to the empty text.
    case TransferError::kNone:
    case TransferError::kStoppedByReceiver:
      break;
  }
  return u"";
}

}  // namespace varnelo
