/*
 * Builds errors that hold their message in UTF-16 and, converted once at construction, in UTF-8.
 */
#include "common/errors.h"

#include "common/utf8.h"

namespace varnelo {

// The parameter has been moved from by the time utf8_ is made, so the conversion reads message_,
// which is declared first.
Error::Error(std::u16string message) : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)) {}

EncodingError::EncodingError() : Error(std::u16string(kNoUnicodeMappingText)) {}

}  // namespace varnelo
