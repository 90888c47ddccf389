/*
 * Resolves host names to IPv4 addresses, opens TCP connections, and sends and receives on them,
 * with time limits built on select(). A WinsockSession has to be alive first; then an address from
 * ResolveHost goes to ConnectWithTimeout, and the socket that yields goes to SendAll and
 * ReceiveWithTimeout. Connecting and receiving share WaitForSocket and turn its count, its
 * SOCKET_ERROR and its stop flag into a SocketResult.
 */
#include "platform/socket.h"

#include <algorithm>
#include <climits>

namespace varnelo {
namespace {

// Splits into whole seconds and the rest in microseconds, so tv_usec stays below 1000000: 1500 ms
// gives 1 s and 500000 us.
timeval ToTimeval(unsigned milliseconds) {
  timeval tv{};
  tv.tv_sec = static_cast<long>(milliseconds / 1000);
  tv.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
  return tv;
}

// Taken by value because the copy is edited. "Host.INVALID." becomes "host.invalid" and matches;
// "notinvalid" does not, since the character before the suffix is 't' and not a dot.
bool InInvalidDomain(std::string name) {
  while (!name.empty() && name.back() == '.') name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  constexpr std::string_view kInvalid = "invalid";
  const std::string_view n = name;
  return n == kInvalid ||
         (n.size() > kInvalid.size() && n.substr(n.size() - kInvalid.size()) == kInvalid &&
          n[n.size() - kInvalid.size() - 1] == '.');
}

// The thread's Winsock error after a call that failed; never kNone, so that a
// failure cannot read as success.
WinsockError LastWinsockError() {
  const int error = ::WSAGetLastError();
  return static_cast<WinsockError>(error != 0 ? error : WSASYSCALLFAILURE);
}

}  // namespace

WinsockSession::WinsockSession() noexcept {
  WSADATA data{};
  // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before Winsock has
  // started.
  error_ = static_cast<WinsockError>(::WSAStartup(MAKEWORD(2, 2), &data));
}

WinsockSession::~WinsockSession() {
  // Only a successful start is counted by Winsock, so only that one may be balanced by a cleanup.
  if (error_ == WinsockError::kNone) ::WSACleanup();
}

WinsockError ResolveHost(const std::string& host, uint16_t port,
                         std::vector<sockaddr_in>& addresses) {
  addresses.clear();
  // An empty name must not reach getaddrinfo, which on Windows answers it with the local
  // computer's own addresses.
  if (host.empty() || InInvalidDomain(host)) return static_cast<WinsockError>(WSAHOST_NOT_FOUND);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  // On failure no list was allocated, so there is nothing to free.
  if (error != 0) return static_cast<WinsockError>(error);
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    // A copy, because the list is freed before the addresses are used. No service name was passed
    // to getaddrinfo, so the port is filled in here, in network byte order.
    sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    address.sin_port = ::htons(port);
    addresses.push_back(address);
  }
  ::freeaddrinfo(list);
  return addresses.empty() ? static_cast<WinsockError>(WSAHOST_NOT_FOUND) : WinsockError::kNone;
}

namespace {

// select() on one socket for at most `timeout_ms` (0: no limit), in slices of
// kStopCheckMs while a stop can come. Returns select's count (0: timed out),
// SOCKET_ERROR, or 0 with `stopped` set.
int WaitForSocket(SOCKET s, bool read, bool write, bool failure, unsigned timeout_ms,
                  const std::stop_token& stop, bool& stopped, fd_set& readable,
                  fd_set& writable, fd_set& failed) {
  stopped = false;
  // With `timeout_ms` 0 this deadline is meaningless and never consulted.
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  for (;;) {
    // select() overwrites the sets with its result, so each pass has to fill them again.
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (read) FD_SET(s, &readable);
    if (write) FD_SET(s, &writable);
    if (failure) FD_SET(s, &failed);
    unsigned slice = timeout_ms;
    if (timeout_ms != 0) {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) return 0;
      slice = static_cast<unsigned>(deadline - now);
    }
    // A slice of 0 still means no limit here. With a possible stop and a limit of 120 ms, the
    // waits are about 50, 50 and 20 ms.
    if (stop.stop_possible() && (slice == 0 || slice > kStopCheckMs)) slice = kStopCheckMs;
    timeval tv = ToTimeval(slice);
    // Winsock ignores the first argument. A null time-out blocks until an event, whereas a zero
    // timeval would return at once, hence the distinction for slice 0.
    const int n = ::select(0, read ? &readable : nullptr, write ? &writable : nullptr,
                           failure ? &failed : nullptr, slice == 0 ? nullptr : &tv);
    // An event or SOCKET_ERROR takes precedence over a stop asked during the same slice.
    if (n != 0) return n;
    if (stop.stop_requested()) {
      stopped = true;
      return 0;
    }
    // Without a possible stop the slice was the whole limit, so it has run out. Otherwise the next
    // pass compares the clock with the deadline.
    if (!stop.stop_possible() && timeout_ms != 0) return 0;
  }
}

}  // namespace

// `connection` is assigned only at the very end; on every earlier return it keeps what it held,
// and the local owner closes the new socket.
SocketResult ConnectWithTimeout(const sockaddr_in& address, unsigned timeout_ms,
                                UniqueSocket& connection, const std::stop_token& stop) {
  SocketResult result;
  UniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s) {
    result.error = LastWinsockError();
    return result;
  }
  // Non-blocking while connecting, so that the wait has our limit.
  u_long non_blocking = 1;
  if (::ioctlsocket(s.get(), FIONBIO, &non_blocking) != 0) {
    result.error = LastWinsockError();
    return result;
  }
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = ::WSAGetLastError();
    // These two codes mean that the connection is under way; any other is final. A connect that
    // succeeds at once skips the wait.
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
      result.error = static_cast<WinsockError>(error);
      return result;
    }
    fd_set readable, writable, failed;
    // On Windows a completed connect shows in the write set and a failed one in the exception set,
    // so both are watched.
    const int n = WaitForSocket(s.get(), false, true, true, timeout_ms, stop, result.stopped,
                                readable, writable, failed);
    if (n == SOCKET_ERROR) {
      result.error = LastWinsockError();
      return result;
    }
    // Must come before the test for 0, because a stopped wait returns 0 too and would read as a
    // time-out.
    if (result.stopped) return result;
    if (n == 0) {
      result.timed_out = true;
      return result;
    }
    int socket_error = 0;
    int length = sizeof socket_error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socket_error),
                     &length) != 0) {
      socket_error = static_cast<int>(LastWinsockError());
    }
    // A socket in the exception set has failed even if SO_ERROR holds no code; without a
    // substitute it would pass as connected.
    if (socket_error == 0 && FD_ISSET(s.get(), &failed)) socket_error = WSAECONNREFUSED;
    if (socket_error != 0) {
      result.error = static_cast<WinsockError>(socket_error);
      return result;
    }
  }
  // Back to blocking mode, which SendAll relies on: a non-blocking send could fail with
  // WSAEWOULDBLOCK.
  u_long blocking = 0;
  if (::ioctlsocket(s.get(), FIONBIO, &blocking) != 0) {
    result.error = LastWinsockError();
    return result;
  }
  connection = std::move(s);
  return result;
}

SocketResult ReceiveWithTimeout(SOCKET s, char* buffer, size_t size, unsigned timeout_ms,
                                const std::stop_token& stop) {
  SocketResult result;
  fd_set readable, writable, failed;
  const int n = WaitForSocket(s, true, false, false, timeout_ms, stop, result.stopped, readable,
                              writable, failed);
  if (n == SOCKET_ERROR) {
    result.error = LastWinsockError();
    return result;
  }
  if (result.stopped) return result;
  if (n == 0) {
    result.timed_out = true;
    return result;
  }
  // recv takes an int length, so a larger `size` is capped. `size` must not be 0: a read of 0
  // bytes means that the peer closed.
  const int got = ::recv(s, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  if (got == SOCKET_ERROR) {
    result.error = LastWinsockError();
    return result;
  }
  result.bytes = static_cast<size_t>(got);
  return result;
}

// send may take only part of the data, so the rest is offered again: of 10 bytes with 4 taken, the
// next call gets 6. After an error, earlier parts may already have gone out. Empty data succeeds
// without a call.
WinsockError SendAll(SOCKET s, std::string_view data) {
  while (!data.empty()) {
    const int sent =
        ::send(s, data.data(), static_cast<int>(std::min<size_t>(data.size(), INT_MAX)), 0);
    if (sent == SOCKET_ERROR) return LastWinsockError();
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return WinsockError::kNone;
}

bool IsIdleConnectionUsable(SOCKET s) {
  fd_set readable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&failed);
  FD_SET(s, &readable);
  FD_SET(s, &failed);
  // A zero time-out makes select() a poll that never waits. SOCKET_ERROR is not 0 either, so a
  // failed check also reports the connection as unusable.
  timeval zero{};
  // Readable means a close, a reset or bytes nobody asked for: none of them
  // leaves the connection fit for the next request.
  return ::select(0, &readable, nullptr, &failed, &zero) == 0;
}

}  // namespace varnelo
