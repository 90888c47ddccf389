// Errors that a routine raises rather than returns, where its caller expects
// to catch them (the HTTP client, the list reader) or lets them end a
// thread silently. The message is the text a user may be shown.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace varnelo {

class Error : public std::exception {
 public:
  explicit Error(std::u16string message);
  const std::u16string& Message() const noexcept { return message_; }
  // UTF-8 form of Message(), for logs and test output.
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::u16string message_;
  std::string utf8_;
};

// Bytes that are not valid UTF-8 where text was expected.
class EncodingError : public Error {
 public:
  EncodingError();
};

// The text of EncodingError, as the platform words it.
inline constexpr std::u16string_view kNoUnicodeMappingText =
    u"No mapping for the Unicode character exists in the target multi-byte code page";

}  // namespace varnelo
