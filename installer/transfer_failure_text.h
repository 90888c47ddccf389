// The words of a failed transfer, as the user reads them after "返回错误：".
// They are the HTTP client's long-standing English texts; the run's message
// table (run_messages.h) puts them into the Chinese sentence. Platform-free.
#pragma once

#include <string>
#include <string_view>

#include "transport/transfer_failure.h"

namespace varnelo {

// "Connect timed out.", "Read timed out.", "Connection Closed Gracefully.",
// the status line as received, "Socket Error # <n>" CR LF "<text>", or the
// refusal of a response the client would not read.
std::u16string TransferFailureText(const TransferFailure& failure);

// The short English text for a Windows Sockets error number, for example
// "Connection refused." for 10061; "Unknown socket error." for a number
// without one.
std::u16string_view SocketErrorText(int code);

// "Socket Error # <code>" CR LF "<text>".
std::u16string SocketErrorMessage(int code);

}  // namespace varnelo
