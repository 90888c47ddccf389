// The messages of the HTTP client. A failed fetch reports exactly one of
// them after "ER返回错误：", so each is a complete user-facing text.
#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// No connection within the connect time-out.
inline constexpr std::u16string_view kConnectTimedOutMessage = u"Connect timed out.";
// No data within the read time-out while a response was awaited.
inline constexpr std::u16string_view kReadTimedOutMessage = u"Read timed out.";
// The server closed the connection before the response was complete: before
// the status line, inside the head, inside a chunked body or before the end of
// a body announced by Content-Length.
inline constexpr std::u16string_view kConnectionClosedMessage = u"Connection Closed Gracefully.";

// Responses the client refuses to read. Each limit keeps a hostile or broken
// server from making the client hold unbounded data.
inline constexpr std::u16string_view kStatusLineTooLongMessage = u"HTTP status line too long.";
inline constexpr std::u16string_view kInvalidStatusLineMessage = u"Invalid HTTP status line.";
inline constexpr std::u16string_view kHeaderLineTooLongMessage = u"HTTP header line too long.";
inline constexpr std::u16string_view kInvalidHeaderLineMessage = u"Invalid HTTP header line.";
inline constexpr std::u16string_view kHeadTooLargeMessage = u"HTTP response header too large.";
inline constexpr std::u16string_view kTooManyHeadersMessage = u"Too many HTTP header lines.";
inline constexpr std::u16string_view kInvalidContentLengthMessage = u"Invalid HTTP Content-Length.";
inline constexpr std::u16string_view kInvalidChunkSizeMessage = u"Invalid HTTP chunk size.";
inline constexpr std::u16string_view kChunkSizeTooLargeMessage = u"HTTP chunk size too large.";
inline constexpr std::u16string_view kInvalidChunkedBodyMessage = u"Invalid HTTP chunked body.";
// A request target or Host value that cannot go on the wire as it is (a
// control character, a blank or a non-ASCII byte would change the request).
inline constexpr std::u16string_view kInvalidRequestMessage = u"Invalid HTTP request address.";

// The short English text for a Windows Sockets error number, for example
// "Connection refused." for 10061; "Unknown socket error." for a number
// without one.
std::u16string_view SocketErrorText(int code);

// "Socket Error # <code>" CR LF "<text>".
std::u16string SocketErrorMessage(int code);

// Bytes as received, each byte one character (ISO 8859-1), so that a status
// line shows exactly what the server sent.
std::u16string Latin1ToText(std::string_view bytes);

}  // namespace varnelo
