// Winsock first: it must precede <windows.h>.
#include "platform/socket.h"
// clang-format off
#include "http/http_client.h"
// clang-format on

#include <chrono>
#include <optional>
#include <ctime>
#include <vector>

#include "http/http_message.h"
#include "http/response_receiver.h"
#include "http/sspi_login.h"

namespace varnelo {
namespace {

constexpr size_t kReceiveBufferBytes = 64 * 1024;

TransferFailure Failed(TransferError error) {
  TransferFailure failure;
  failure.error = error;
  return failure;
}

TransferFailure SocketFailed(WinsockError socket_error) {
  TransferFailure failure = Failed(TransferError::kSocket);
  failure.socket_error = static_cast<int>(socket_error);
  return failure;
}

// Seconds since 1970, the unit in which CookieJar stores and compares expiries.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// Members are destroyed from the last to the first, so the socket closes while the Winsock session
// still exists; winsock must stay ahead of connection. Every Exchange reuses the buffer.
struct HttpClient::Link {
  WinsockSession winsock;
  UniqueSocket connection;
  std::vector<char> buffer = std::vector<char>(kReceiveBufferBytes);
};

HttpClient::HttpClient(HostPort host, ProxyRoute route)
    : link_(std::make_unique<Link>()),
      host_(std::move(host)),
      route_(std::move(route)),
      login_(SspiProxyLogin) {}

// Defined here, where Link is complete: the header only declares it, and unique_ptr needs the full
// type to delete it.
HttpClient::~HttpClient() = default;

void HttpClient::Disconnect() { link_->connection.reset(); }

bool HttpClient::Connected() const { return link_->connection.valid(); }

// The pointer leads into route_, and the answer depends on hop_, which Connect may move. With an
// empty route, hop_ is 0 and not below the size, which gives nullptr.
const HostPort* HttpClient::CurrentProxy() const {
  if (hop_ >= route_.size() || route_[hop_].direct) return nullptr;
  return &route_[hop_].proxy;
}

// Starts at hop_ and not at the front of the route. With three hops and hop_ at 1, hops 1 and 2
// are tried; if both fail, hop 0 gets its turn on the next call only.
TransferFailure HttpClient::Connect() {
  if (route_.empty()) return ConnectTo(host_);
  TransferFailure failure;
  for (size_t hop = hop_; hop < route_.size(); ++hop) {
    // Stored before the attempt because CurrentProxy reads it; after a success it stays as the hop
    // of the open connection.
    hop_ = hop;
    const HostPort* proxy = CurrentProxy();
    failure = ConnectTo(proxy ? *proxy : host_);
    // A stop says nothing about the hop, so it ends the walk instead of moving on to the next one.
    if (failure.ok() || failure.error == TransferError::kStoppedByReceiver) return failure;
    if (proxy) failure.proxy_unreachable = true;
  }
  // Every hop failed: the next connection tries them all again, and the
  // failure names the last.
  hop_ = 0;
  // Get returns a failed connection at once, before its own step that names the proxy, so the name
  // is filled in here.
  if (const HostPort* last = route_.back().direct ? nullptr : &route_.back().proxy) {
    failure.proxy = ProxyAddressText(*last);
  }
  return failure;
}

TransferFailure HttpClient::ConnectTo(const HostPort& endpoint) {
  std::vector<sockaddr_in> addresses;
  if (const WinsockError error = ResolveHost(endpoint.host, endpoint.port, addresses);
      error != WinsockError::kNone) {
    return SocketFailed(error);
  }
  using Clock = std::chrono::steady_clock;
  // One deadline covers all the addresses of the host. With a limit of 5000 ms and 3000 ms spent
  // on the first address, the second gets 2000 ms.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(connect_timeout_);
  SocketResult last;
  for (const sockaddr_in& address : addresses) {
    unsigned wait = 0;
    if (connect_timeout_ != 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A used-up limit must not reach the call as a wait of 0, since 0 stands for the system's
      // own limit.
      if (left <= 0) {
        last = SocketResult{};
        last.timed_out = true;
        break;
      }
      wait = static_cast<unsigned>(left);
    }
    last = ConnectWithTimeout(address, wait, link_->connection, stop_);
    if (last.ok()) return {};
    if (last.stopped) return Failed(TransferError::kStoppedByReceiver);
  }
  if (last.timed_out) return Failed(TransferError::kConnectTimedOut);
  return SocketFailed(last.error);
}

TransferFailure HttpClient::Get(std::string_view target, const BodySink& body,
                                const HeadSink& head, const RangeRequest* range) {
  if (link_->winsock.error() != WinsockError::kNone) return SocketFailed(link_->winsock.error());
  // A kept connection that the server closed (or wrote to) while it waited is
  // replaced before the request goes out.
  if (link_->connection && !IsIdleConnectionUsable(link_->connection.get())) {
    link_->connection.reset();
  }
  if (!link_->connection) {
    if (TransferFailure failure = Connect(); !failure.ok()) return failure;
  }
  // Asked after Connect, which may have moved to another hop: the form of the request must fit the
  // connection it goes out on.
  const HostPort* proxy = CurrentProxy();
  const ProxyForm form;
  const std::optional<std::string> request =
      BuildGetRequest(HostHeaderValue(host_), target, cookies_.HeaderFor(target, Now()), range,
                      proxy ? &form : nullptr);
  if (!request) return Failed(TransferError::kInvalidRequest);
  bool keep = false;
  std::vector<std::string> challenges;
  TransferFailure failure = Exchange(*request, target, body, head, keep, &challenges);
  if (!keep) link_->connection.reset();
  // A 407 on a direct connection is an ordinary refused status and is returned as it is. LogIn may
  // find the connection already dropped and then opens a new one.
  if (proxy && failure.error == TransferError::kStatus && failure.status == 407 && login_) {
    failure = LogIn(*proxy, target, body, head, range, challenges, std::move(failure));
  }
  if (!failure.ok() && proxy) failure.proxy = ProxyAddressText(*proxy);
  return failure;
}

// Takes the schemes in the order OfferedLoginSchemes gives them, each with up to three rounds of
// token, request and answer. A break out of the rounds moves on to the next scheme. An answer
// other than 407, success or failure, ends the login and is returned. refusal is replaced by each
// new 407, so the latest one is returned when no scheme passes.
TransferFailure HttpClient::LogIn(const HostPort& proxy, std::string_view target,
                                  const BodySink& body, const HeadSink& head,
                                  const RangeRequest* range,
                                  const std::vector<std::string>& challenges,
                                  TransferFailure refusal) {
  for (const std::string& scheme : OfferedLoginSchemes(challenges)) {
    const std::unique_ptr<ProxyLogin> login = login_(scheme, proxy);
    if (!login) continue;
    std::string challenge;
    // Negotiate and NTLM answer a challenge at most twice; a proxy that
    // still says 407 has refused the login.
    for (int round = 0; round < 3; ++round) {
      const std::optional<std::string> token = login->Step(challenge);
      if (!token) break;
      // The steps after the first belong to the connection that carried
      // the challenge.
      if (round > 0 && !link_->connection) break;
      if (!link_->connection) {
        // Goes straight to this proxy and not through Connect, which could move to another hop
        // while the login object was made for this one.
        TransferFailure failure = ConnectTo(proxy);
        if (!failure.ok()) {
          failure.proxy_unreachable = failure.error != TransferError::kStoppedByReceiver;
          return failure;
        }
      }
      ProxyForm form;
      form.authorization = scheme + " " + *token;
      const std::optional<std::string> request = BuildGetRequest(
          HostHeaderValue(host_), target, cookies_.HeaderFor(target, Now()), range, &form);
      if (!request) return Failed(TransferError::kInvalidRequest);
      bool keep = false;
      std::vector<std::string> next;
      TransferFailure answer = Exchange(*request, target, body, head, keep, &next);
      if (!keep) link_->connection.reset();
      if (answer.error != TransferError::kStatus || answer.status != 407) return answer;
      refusal = std::move(answer);
      // A 407 that carries no further data for this scheme leaves nothing to answer, so the scheme
      // is given up.
      std::optional<std::string> data = ChallengeOf(next, scheme);
      if (!data || data->empty()) break;
      challenge = std::move(*data);
    }
  }
  return refusal;
}

TransferFailure HttpClient::Exchange(std::string_view request, std::string_view target,
                                     const BodySink& body, const HeadSink& head_sink, bool& keep,
                                     std::vector<std::string>* challenges) {
  // Stays false on the early returns below, so the callers drop a connection whose response was
  // not read to its end.
  keep = false;
  const SOCKET s = link_->connection.get();
  if (const WinsockError error = SendAll(s, request); error != WinsockError::kNone) {
    return SocketFailed(error);
  }
  // Cookies are stored before the head sink is asked, so they are kept even when the sink then
  // stops the transfer.
  const auto on_head = [&](const HttpResponseHead& head, std::optional<uint64_t> length) {
    const int64_t now = Now();
    for (std::string_view set_cookie : head.Values("Set-Cookie")) {
      cookies_.Store(set_cookie, target, now);
    }
    if (challenges && head.status == 407) {
      for (std::string_view offered : head.Values("Proxy-Authenticate")) {
        challenges->emplace_back(offered);
      }
    }
    const bool success = head.status >= 200 && head.status <= 299;
    // A status outside 200-299 is not shown to the sink; the true lets the receiver go on with the
    // refused answer.
    return !success || !head_sink || head_sink(head, length);
  };
  ResponseReceiver receiver(on_head, body, pace_, ResponseReceiver::Clock::now());
  for (;;) {
    // The limit starts anew with each receive, so a long body may take longer than read_timeout_
    // in total.
    const SocketResult got =
        ReceiveWithTimeout(s, link_->buffer.data(), link_->buffer.size(), read_timeout_, stop_);
    if (got.stopped) return Failed(TransferError::kStoppedByReceiver);
    if (got.timed_out) return Failed(TransferError::kReadTimedOut);
    if (got.error != WinsockError::kNone) return SocketFailed(got.error);
    // Zero bytes mean that the other side has closed the connection. That is the regular end of a
    // body without an announced length, so the receiver decides whether the response is whole.
    const ResponseReceiver::Step step =
        got.bytes == 0 ? receiver.FeedEnd()
                       : receiver.Feed(std::string_view(link_->buffer.data(), got.bytes),
                                       ResponseReceiver::Clock::now());
    if (step == ResponseReceiver::Step::kMore) continue;
    keep = receiver.KeepConnection();
    return receiver.failure();
  }
}

}  // namespace varnelo
