// Names of the run's failure kinds, for logs and test output. Users read the
// installer's texts (installer/user_texts.h), never these.
#include <string>

#include "common/utf8.h"
#include "update/update_observer.h"

namespace varnelo {

// Turns the enumerators and failure records of an update run into short text, and converts between
// UTF-8 and wide strings. The overload for a whole failure starts with the name the enum overload
// gives, then appends only the fields that are set, so one call yields one log line. The functions
// share no state and can be called in any order. The enum overloads return string literals, which
// the caller must not free.
const char* to_string(RunError error) {
  switch (error) {
    case RunError::kDeleteTempList: return "delete-temp-list";
    case RunError::kWorkFolder: return "work-folder";
    case RunError::kFetch: return "fetch";
    case RunError::kLocalFile: return "local-file";
    case RunError::kDiskReserve: return "disk-reserve";
    case RunError::kTooSlow: return "too-slow";
    case RunError::kTooLarge: return "too-large";
    case RunError::kListMissing: return "list-missing";
    case RunError::kListUnreadable: return "list-unreadable";
    case RunError::kListSignature: return "list-signature";
    case RunError::kListRollback: return "list-rollback";
    case RunError::kListExpired: return "list-expired";
    case RunError::kListTimestampSignature: return "list-timestamp-signature";
    case RunError::kListTimestampInvalid: return "list-timestamp-invalid";
    case RunError::kListTimestampMismatch: return "list-timestamp-mismatch";
    case RunError::kTrustRecordDamaged: return "trust-record-damaged";
    case RunError::kInstallationLocked: return "installation-locked";
    case RunError::kPackIndexSignature: return "pack-index-signature";
    case RunError::kPackIndexInvalid: return "pack-index-invalid";
    case RunError::kUnsafePath: return "unsafe-path";
    case RunError::kUnpack: return "unpack";
    case RunError::kLibraryMismatch: return "library-mismatch";
    case RunError::kDigestMismatch: return "digest-mismatch";
    case RunError::kMove: return "move";
    case RunError::kMoveRetry: return "move-retry";
    case RunError::kTargetPath: return "target-path";
    case RunError::kSwitchUnfinished: return "switch-unfinished";
    case RunError::kCryptoUnavailable: return "crypto-unavailable";
    case RunError::kThreadStart: return "thread-start";
    case RunError::kCancelled: return "cancelled";
    case RunError::kUnexpected: return "unexpected";
  }
  // Reached only by a value that matches no enumerator, such as a cast integer. Leaving out a
  // default label lets the compiler warn when a new kind has no name here.
  return "?";
}

const char* to_string(FetchPhase phase) {
  switch (phase) {
    case FetchPhase::kFetching: return "fetching";
    case FetchPhase::kChecking: return "checking";
    case FetchPhase::kWaitingToRetry: return "waiting-to-retry";
  }
  return "?";
}

// Copies UTF-16 units one by one, so a character beyond U+FFFF stays a surrogate pair even where
// wchar_t has 32 bits: U+1F600 becomes the two elements D83D and DE00.
std::wstring WideFromUtf8(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

// Expects the form WideFromUtf8 makes, one UTF-16 unit per element. Each element is narrowed to 16
// bits, so a 32-bit wchar_t holding a whole code point above U+FFFF would lose its upper bits.
std::string Utf8FromWide(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

// The field values decide what is printed, not the kind. Failure(RunError::kMove, L"a.txt", {}, 5)
// gives "move path=a.txt system_error=5".
std::string to_string(const RunFailure& failure) {
  std::string text = to_string(failure.error);
  if (!failure.path.empty()) {
    text += " path=" + Utf16ToUtf8(std::u16string(failure.path.begin(), failure.path.end()));
  }
  if (!failure.detail.empty()) {
    text += " detail=" + Utf16ToUtf8(std::u16string(failure.detail.begin(), failure.detail.end()));
  }
  if (failure.system_error != 0) text += " system_error=" + std::to_string(failure.system_error);
  if (failure.transfer.error != TransferError::kNone) {
    text += std::string(" transfer=") + to_string(failure.transfer.error);
    // The socket code is printed for this error alone, even when it is 0.
    if (failure.transfer.error == TransferError::kSocket) {
      text += " socket_error=" + std::to_string(failure.transfer.socket_error);
    }
    if (!failure.transfer.proxy.empty()) {
      text += " proxy=" + failure.transfer.proxy;
      if (failure.transfer.proxy_unreachable) text += " unreachable";
    }
  }
  // Offset and byte are printed for every list problem, zeros included. The byte is promoted to
  // int, so 0xC1 appears as the decimal 193, not as a character.
  if (failure.list_problem != FileListProblem::kNone) {
    // The reader's own fault where the MessagePack reader refused the bytes.
    text += std::string(" list=") +
            (failure.list_problem == FileListProblem::kMessagePack
                 ? to_string(failure.list_msgpack_error)
                 : to_string(failure.list_problem)) +
            " offset=" + std::to_string(failure.list_offset) +
            " byte=" + std::to_string(failure.list_byte);
  }
  return text;
}

}  // namespace varnelo
