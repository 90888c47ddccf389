// Winsock first: it must precede <windows.h>.
#include "platform/socket.h"
// clang-format off
#include "update/http_client.h"
// clang-format on

#include <chrono>
#include <ctime>
#include <vector>

#include "common/errors.h"
#include "update/http_errors.h"
#include "update/http_message.h"

namespace varnelo {
namespace {

constexpr size_t kReceiveBufferBytes = 64 * 1024;

[[noreturn]] void Fail(std::u16string_view message) { throw Error(std::u16string(message)); }
[[noreturn]] void FailSocket(WinsockError error) {
  throw Error(SocketErrorMessage(static_cast<int>(error)));
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// Members are destroyed in reverse order, so the socket goes before the Winsock session it was
// opened under.
struct HttpClient::Link {
  WinsockSession winsock;
  UniqueSocket connection;
  std::vector<char> buffer = std::vector<char>(kReceiveBufferBytes);
};

HttpClient::HttpClient(RepositoryHost host)
    : link_(std::make_unique<Link>()), host_(std::move(host)) {}

HttpClient::~HttpClient() = default;

void HttpClient::Disconnect() { link_->connection.reset(); }

bool HttpClient::Connected() const { return link_->connection.valid(); }

// Tries the resolved addresses in order until one connects, all under a single deadline. With a
// time-out of 10,000 ms and a first address that fails after 4,000 ms, the second gets at most
// 6,000 ms. A time-out of 0 sets no deadline here.
void HttpClient::Connect() {
  std::vector<sockaddr_in> addresses;
  if (const WinsockError error = ResolveHost(host_.host, host_.port, addresses);
      error != WinsockError::kNone) {
    FailSocket(error);
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(connect_timeout_);
  SocketResult last;
  for (const sockaddr_in& address : addresses) {
    unsigned wait = 0;
    if (connect_timeout_ != 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Less than a millisecond left truncates to 0 and has to stop here, because a wait of 0 is
      // what is passed when no time-out is set.
      if (left <= 0) {
        last = SocketResult{};
        last.timed_out = true;
        break;
      }
      wait = static_cast<unsigned>(left);
    }
    last = ConnectWithTimeout(address, wait, link_->connection);
    if (last.ok()) return;
  }
  // Only the last attempt decides the message; earlier failures have been overwritten.
  if (last.timed_out) Fail(kConnectTimedOutMessage);
  FailSocket(last.error);
}

// Sends one GET over the kept connection or a new one. Connection trouble and statuses outside 200
// to 299 both end in an Error, but only the former always costs the connection.
void HttpClient::Get(std::string_view target, const BodySink& body, const HeadSink& head) {
  if (link_->winsock.error() != WinsockError::kNone) FailSocket(link_->winsock.error());
  const std::string request =
      BuildGetRequest(HostHeaderValue(host_), target, cookies_.HeaderFor(target, Now()));

  // A kept connection that the server closed (or wrote to) while it waited is
  // replaced before the request goes out.
  if (link_->connection && !IsIdleConnectionUsable(link_->connection.get())) {
    link_->connection.reset();
  }
  if (!link_->connection) Connect();

  std::u16string failure;
  bool keep = false;
  try {
    keep = Exchange(request, target, body, head, failure);
  } catch (...) {
    // The response may be half read, and its remaining bytes would be taken for the start of the
    // next one.
    link_->connection.reset();
    throw;
  }
  if (!keep) link_->connection.reset();
  // Thrown only after the connection's fate is settled, so a 404 that was read to its end leaves
  // the connection open for the next request.
  if (!failure.empty()) throw Error(failure);
}

// Returns whether the connection can carry another request. A refused status is passed back in
// `failure` rather than thrown, so that the caller can still keep the connection.
bool HttpClient::Exchange(std::string_view request, std::string_view target, const BodySink& body,
                          const HeadSink& head_sink, std::u16string& failure) {
  const SOCKET s = link_->connection.get();
  if (const WinsockError error = SendAll(s, request); error != WinsockError::kNone) {
    FailSocket(error);
  }

  HttpResponseParser parser;
  bool success = false;
  // Before the head is known nothing reaches the sink; afterwards only the
  // body of a success does.
  const HttpResponseParser::BodySink forward = [&](std::string_view data) {
    if (success && !data.empty()) body(data);
  };
  bool leftover = false;
  bool closed = false;
  while (!parser.MessageComplete()) {
    // The time-out covers each receive, not the whole response, so a slow transfer goes on as long
    // as data keeps arriving.
    const SocketResult got =
        ReceiveWithTimeout(s, link_->buffer.data(), link_->buffer.size(), read_timeout_);
    if (got.timed_out) Fail(kReadTimedOutMessage);
    if (got.error != WinsockError::kNone) FailSocket(got.error);
    if (got.bytes == 0) {
      closed = true;
      // The end of the stream may itself complete the message; `closed` still keeps the connection
      // from being reused.
      if (parser.FeedEnd()) break;
      // A refused response stays refused for its status, however its body
      // ended; anything else cut short is the server's close.
      if (parser.HeadComplete() && !success) break;
      Fail(kConnectionClosedMessage);
    }
    std::string_view data(link_->buffer.data(), got.bytes);
    while (!data.empty() && !parser.MessageComplete()) {
      const bool had_head = parser.HeadComplete();
      // `success` is set only after Feed returns, so the loop relies on Feed stopping at the end
      // of the head: body bytes forwarded in that same call would be dropped.
      data.remove_prefix(parser.Feed(data, forward));
      if (!had_head && parser.HeadComplete()) {
        const HttpResponseHead& head = parser.head();
        success = head.status >= 200 && head.status <= 299;
        const int64_t now = Now();
        // Cookies are stored from refused responses as well.
        for (std::string_view set_cookie : head.Values("Set-Cookie")) {
          cookies_.Store(set_cookie, target, now);
        }
        // The sink hears of a success before its body: the length when Content-Length frames it,
        // nullopt otherwise.
        if (success && head_sink) {
          head_sink(parser.framing() == HttpBodyFraming::kLength
                        ? std::optional<uint64_t>(parser.content_length())
                        : std::nullopt);
        }
      }
    }
    // Bytes after the end of the response were not asked for.
    if (!data.empty()) leftover = true;
  }
  if (!success) failure = Latin1ToText(parser.head().status_line);
  return !closed && !leftover && parser.MessageComplete() && parser.KeepAlive();
}

}  // namespace varnelo
