/*
 * Checks the texts shown for failed transfers, from single socket error numbers up to whole
 * TransferFailure values. SocketErrorText gives the sentence for a number, SocketErrorMessage puts
 * the number on a line above it, and TransferFailureText picks the text by the kind of failure.
 */
#include <gtest/gtest.h>

#include "installer/transfer_failure_text.h"
#include "transport/http_message.h"

namespace varnelo {
namespace {

TEST(TransferFailureText, SocketMessageSpansTwoLines) {
  EXPECT_EQ(SocketErrorMessage(10061), u"Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(SocketErrorMessage(10060), u"Socket Error # 10060\r\nConnection timed out.");
  EXPECT_EQ(SocketErrorMessage(10054), u"Socket Error # 10054\r\nConnection reset by peer.");
  EXPECT_EQ(SocketErrorMessage(11001), u"Socket Error # 11001\r\nHost not found.");
  // A number without a text of its own still appears in the first line, so it is not lost.
  EXPECT_EQ(SocketErrorMessage(1), u"Socket Error # 1\r\nUnknown socket error.");
}

TEST(TransferFailureText, EveryCommonNumberHasItsText) {
  const int numbers[] = {10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037,
                         10038, 10039, 10040, 10041, 10042, 10043, 10044, 10045, 10046,
                         10047, 10048, 10049, 10050, 10051, 10052, 10053, 10054, 10055,
                         10056, 10057, 10058, 10059, 10060, 10061, 10062, 10063, 10064,
                         10065, 10091, 10092, 10093, 10101, 11001, 11002, 11003, 11004};
  for (int n : numbers) {
    SCOPED_TRACE(n);
    const std::u16string_view text = SocketErrorText(n);
    // The fallback also ends in a full stop, so the check below could not tell it from a real
    // text.
    EXPECT_NE(text, u"Unknown socket error.");
    EXPECT_EQ(text.back(), u'.');
  }
  EXPECT_EQ(SocketErrorText(10000), u"Unknown socket error.");
  EXPECT_EQ(SocketErrorText(99999), u"Unknown socket error.");
}

// Each byte becomes the code point of the same value: 0x80 gives U+0080, not the euro sign of
// Windows-1252, and 0xE4 must not be sign-extended to 0xFFE4.
TEST(TransferFailureText, StatusLineBytesWidenOneToOne) {
  EXPECT_EQ(Latin1ToText("HTTP/1.1 404 Fehlt \xE4\xFF\x80"),
            u"HTTP/1.1 404 Fehlt \u00E4\u00FF\u0080");
  EXPECT_EQ(Latin1ToText(""), u"");
}

TEST(TransferFailureText, EachKindHasItsText) {
  struct Case {
    TransferFailure failure;
    std::u16string_view text;
  };
  // A refused status shows its status line unchanged, a socket failure builds its two lines from
  // the number in the third field, and the remaining kinds have fixed texts that need neither.
  const Case cases[] = {
      {{TransferError::kStatus, u"HTTP/1.1 404 Not Found", 0}, u"HTTP/1.1 404 Not Found"},
      {{TransferError::kSocket, u"", 10061}, u"Socket Error # 10061\r\nConnection refused."},
      {{TransferError::kConnectTimedOut, u"", 0}, u"Connect timed out."},
      {{TransferError::kReadTimedOut, u"", 0}, u"Read timed out."},
      {{TransferError::kConnectionClosed, u"", 0}, u"Connection Closed Gracefully."},
      {{TransferError::kInvalidChunkSize, u"", 0}, u"Invalid HTTP chunk size."},
      {{TransferError::kInvalidRequest, u"", 0}, u"Invalid HTTP request address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.failure.error));
    EXPECT_EQ(TransferFailureText(c.failure), c.text);
  }
}

}  // namespace
}  // namespace varnelo
