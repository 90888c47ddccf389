/*
 * Gives each MessagePack failure a fixed name. The switch has no default case; a value outside the
 * enumerators falls past it to "?".
 */
#include "common/common_failures.h"

namespace varnelo {

const char* to_string(MsgPackError error) {
  switch (error) {
    case MsgPackError::kNone: return "none";
    case MsgPackError::kReservedType: return "reserved-type";
    case MsgPackError::kInvalidUtf8: return "invalid-utf8";
    case MsgPackError::kTruncated: return "truncated";
    case MsgPackError::kTooManyElements: return "too-many-elements";
    case MsgPackError::kTooDeep: return "too-deep";
    case MsgPackError::kOutOfMemory: return "out-of-memory";
  }
  return "?";
}

}  // namespace varnelo
