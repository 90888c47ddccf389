// The HTTP/1.1 client of the update engine: GET requests to the repository
// host over one kept-alive connection, straight or through the proxies of
// its route, cookies kept for the client's life, no redirects followed. One
// thread at a time may use a client.
//
// Every failure is returned as a TransferFailure: the status line as received
// for a status outside 200-299 (interim 1xx responses are skipped), a time-out,
// the server's early close, a Winsock error number, or the limit or rule of
// http_message.h that a response broke. Nothing is thrown.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/host_port.h"
#include "http/http_cookies.h"
#include "http/http_message.h"
#include "http/proxy_login.h"
#include "http/proxy_route.h"
#include "http/transfer_failure.h"
#include "http/transfer_pace.h"

namespace varnelo {

inline constexpr unsigned kDefaultConnectTimeoutMs = 5000;
inline constexpr unsigned kDefaultReadTimeoutMs = 10000;

class HttpClient {
 public:
  // Receives the body piece by piece; returns false to stop the transfer.
  using BodySink = std::function<bool(std::string_view)>;
  // Called once for a response of 200-299, before any body byte: its head
  // (status, validators, Content-Range) and the announced Content-Length, or
  // nullopt when the body has none. Returns false to stop the transfer.
  using HeadSink =
      std::function<bool(const HttpResponseHead& head, std::optional<uint64_t> content_length)>;

  // `route` (proxy_route.h): the hops a new connection tries in order, the
  // one that answered kept for the connections after it; a hop whose
  // connection cannot be made gives way to the next, and when none is left
  // the last one's failure is the request's. Through a proxy, requests take
  // the absolute form (http_message.h's ProxyForm) on a connection kept
  // alive to the proxy. Empty: straight to `host`, as without a proxy.
  // A proxy that answers 407 offering Negotiate or NTLM gets a login with
  // the user's Windows credentials (sspi_login.h), Negotiate first, on the
  // same connection; its last 407 is the request's failure when no login
  // passes.
  explicit HttpClient(HostPort host, ProxyRoute route = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Limit on establishing a connection; 0 means the system's own limit.
  void SetConnectTimeout(unsigned milliseconds) { connect_timeout_ = milliseconds; }
  // Limit on each wait for data (the head or the body); 0 means no limit.
  void SetReadTimeout(unsigned milliseconds) { read_timeout_ = milliseconds; }
  // Once a stop is asked through `stop`, a wait for the connection or for
  // data ends within platform/socket.h's kStopCheckMs, and the exchange with
  // kStoppedByReceiver.
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }
  // The floor that what the client reads for itself (a response's head, a
  // refused answer's body) must keep while it is incomplete
  // (response_receiver.h); a success's body is its sink's business.
  void SetPace(PaceFloor pace) { pace_ = pace; }
  // Who logs in to a proxy that answers 407 (SspiProxyLogin unless set;
  // nullptr: nobody).
  void SetProxyLogin(ProxyLoginFactory login) { login_ = std::move(login); }
  unsigned ConnectTimeout() const { return connect_timeout_; }
  unsigned ReadTimeout() const { return read_timeout_; }

  // Closes a kept connection; the next request opens a new one.
  void Disconnect();
  // A connection is kept for the next request.
  bool Connected() const;

  // GET `target`, an absolute path on the host ("/upload/ZOLMAR/..."). For a
  // status of 200-299 the body goes to `body` piece by piece as it arrives
  // and the call returns once it is complete; any other status raises its
  // status line after the body has been read and dropped (up to
  // kMaxRefusedBodyBytes, at the pace floor: past either the connection is
  // dropped and the status stands). A sink that
  // returns false ends the exchange with kStoppedByReceiver and drops the
  // connection. A connection is kept after an exchange that ended cleanly
  // unless the server asked to close it. `range` (a resumed transfer, or a
  // list of byte ranges) adds Range and If-Range to the request as
  // BuildGetRequest writes them; a refused status carries its code and its
  // Retry-After.
  TransferFailure Get(std::string_view target, const BodySink& body,
                      const HeadSink& head = nullptr, const RangeRequest* range = nullptr);

  const HostPort& host() const { return host_; }
  const ProxyRoute& route() const { return route_; }

 private:
  struct Link;

  // A connection through the first hop of the route, from the kept one on,
  // that can be reached.
  TransferFailure Connect();
  TransferFailure ConnectTo(const HostPort& address);
  // The proxy of the hop in use; nullptr for a direct connection.
  const HostPort* CurrentProxy() const;
  // One request and response on the open connection. `keep` tells whether
  // the connection may carry the next one.
  // A 407's Proxy-Authenticate values go to `challenges` when it is given.
  TransferFailure Exchange(std::string_view request, std::string_view target,
                           const BodySink& body, const HeadSink& head, bool& keep,
                           std::vector<std::string>* challenges = nullptr);
  // The login to `proxy` after its 407 `refusal` that offered `challenges`,
  // and the request made again with it.
  TransferFailure LogIn(const HostPort& proxy, std::string_view target,
                        const BodySink& body, const HeadSink& head, const RangeRequest* range,
                        const std::vector<std::string>& challenges, TransferFailure refusal);

  std::unique_ptr<Link> link_;  // Winsock, the connection and its buffer
  HostPort host_;
  ProxyRoute route_;
  size_t hop_ = 0;  // the hop of the route that the connection goes through
  unsigned connect_timeout_ = kDefaultConnectTimeoutMs;
  unsigned read_timeout_ = kDefaultReadTimeoutMs;
  CookieJar cookies_;
  std::stop_token stop_;
  PaceFloor pace_{};
  ProxyLoginFactory login_;
};

}  // namespace varnelo
