// The Windows Sockets seam of the HTTP client: the library's lifetime, socket
// ownership, name resolution, and the three calls with time-outs that the
// client needs. Every failure is a WinsockError, never an exception.
//
// Include this header before any header that includes <windows.h>: Winsock 2
// must come first.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_handle.h"

namespace varnelo {

// A Windows Sockets error number, as WSAGetLastError() and getaddrinfo give it
// (WSAECONNREFUSED 10061, WSAHOST_NOT_FOUND 11001, ...); kNone for success. A
// type of its own, so that it is never taken for a byte count or a status.
enum class WinsockError : int { kNone = 0 };

struct SocketTraits {
  using Handle = SOCKET;
  static Handle Empty() noexcept { return INVALID_SOCKET; }
  static void Close(Handle s) noexcept { ::closesocket(s); }
};
using UniqueSocket = UniqueHandle<SocketTraits>;

// Winsock 2.2 started for the life of the object (WSAStartup/WSACleanup).
class WinsockSession {
 public:
  WinsockSession() noexcept;
  ~WinsockSession();
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  // kNone when Winsock is ready, else WSAStartup's error number.
  WinsockError error() const noexcept { return error_; }

 private:
  WinsockError error_;
};

// The outcome of a call that may wait.
struct [[nodiscard]] SocketResult {
  WinsockError error = WinsockError::kNone;
  bool timed_out = false;  // the wait ended without an event
  bool stopped = false;    // the wait ended because a stop was asked
  size_t bytes = 0;        // Receive: bytes read; 0 without error or time-out: the peer closed
  bool ok() const { return error == WinsockError::kNone && !timed_out && !stopped; }
};

// The IPv4 addresses of `host` (a name or a dotted address) with `port`, in
// the resolver's order. Returns kNone or the error: WSAHOST_NOT_FOUND for a
// name that does not resolve. Names in the reserved domain "invalid" fail at
// once, without asking any resolver (RFC 6761).
[[nodiscard]] WinsockError ResolveHost(const std::string& host, uint16_t port,
                                       std::vector<sockaddr_in>& addresses);

// The waits below also end, within kStopCheckMs, once a stop is asked
// through `stop` (the result says `stopped`): a silent server never holds up
// a run that is told to end.
inline constexpr unsigned kStopCheckMs = 50;

// A TCP connection to `address`, established within `timeout_ms` (0: no limit
// of ours). On success `connection` holds the blocking socket.
SocketResult ConnectWithTimeout(const sockaddr_in& address, unsigned timeout_ms,
                                UniqueSocket& connection, const std::stop_token& stop = {});

// Waits at most `timeout_ms` (0: no limit) for data, then reads what is there,
// up to `size` bytes.
SocketResult ReceiveWithTimeout(SOCKET s, char* buffer, size_t size, unsigned timeout_ms,
                                const std::stop_token& stop = {});

// Sends every byte; kNone or the error of the send that failed.
[[nodiscard]] WinsockError SendAll(SOCKET s, std::string_view data);

// True when nothing has happened on a connection that waits between requests:
// no data, no close and no reset from the peer, so it can carry a request.
bool IsIdleConnectionUsable(SOCKET s);

}  // namespace varnelo
