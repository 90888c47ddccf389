// One response as a connection brings it, read after a request went out: the
// parser of http_message.h with the bounds on what the client reads for
// itself and hands to nobody, so that no answer can hold a run:
//   - the head (interim 1xx heads included) within http_message.h's limits
//     in bytes and lines, and at the pace floor while it is incomplete;
//   - the body of a refused answer (a status outside 200-299) up to
//     kMaxRefusedBodyBytes, at the pace floor while it is incomplete; past
//     either the answer counts as refused as it stands and its connection
//     is not used again (the request is then retried or not for its
//     status, as any refused one).
// The body of a success goes to the caller's sink, whose bounds are its own.
// Platform-free: the client feeds it each read with the time it came.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "http/http_message.h"
#include "http/transfer_failure.h"
#include "http/transfer_pace.h"

namespace varnelo {

// The most of a refused answer's body that is read. Error pages are small;
// the rest is not worth waiting for.
inline constexpr uint64_t kMaxRefusedBodyBytes = 64 * 1024;

class ResponseReceiver {
 public:
  using Clock = TransferPace::Clock;
  // Called once with the final head and its Content-Length (nullopt when the
  // body is not framed by one); false stops the exchange (kStoppedByReceiver).
  using HeadCallback =
      std::function<bool(const HttpResponseHead& head, std::optional<uint64_t> content_length)>;
  // The body of a success, piece by piece; false stops the exchange.
  using BodyCallback = std::function<bool(std::string_view data)>;

  enum class Step {
    kMore,      // more bytes are needed
    kAnswered,  // the answer is complete as far as it will be read: see failure()
    kFailed,    // the exchange failed: see failure()
  };

  // `start`: when the request went out.
  ResponseReceiver(HeadCallback on_head, BodyCallback on_body, PaceFloor pace,
                   Clock::time_point start);

  // One read's bytes, in order, and when they came.
  [[nodiscard]] Step Feed(std::string_view data, Clock::time_point now);
  // The server closed its side.
  [[nodiscard]] Step FeedEnd();

  // kAnswered: nothing for a success, kStatus (status line, code,
  // Retry-After) for a refusal. kFailed: why.
  const TransferFailure& failure() const { return failure_; }
  // kAnswered: the connection may carry the next exchange (the answer was
  // read whole, nothing followed it, and the server keeps it open).
  bool KeepConnection() const { return keep_; }

 private:
  Step Answered(bool whole);
  Step Failed(TransferError error);

  HttpResponseParser parser_;
  HeadCallback on_head_;
  BodyCallback on_body_;
  TransferPace pace_;
  bool success_ = false;
  bool stopped_ = false;     // the body's sink said stop
  uint64_t own_bytes_ = 0;   // read for the client itself: the head, a refused body
  uint64_t refused_body_ = 0;
  bool leftover_ = false;    // bytes came after the end of the answer
  TransferFailure failure_;
  bool keep_ = false;
};

}  // namespace varnelo
