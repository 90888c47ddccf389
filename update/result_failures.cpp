/*
 * Translates errors from unpacking, cryptography and thread start into RunFailure values. Each
 * function picks the RunError and decides which path, detail text and system error go with it; no
 * state is kept between calls.
 */
#include "update/result_failures.h"

#include <windows.h>

#include "format/repository_contract.h"
#include "platform/win_text.h"

namespace varnelo {
std::optional<RunFailure> UnpackFailure(const UnpackResult& unpack,
                                        const std::wstring& relative_path,
                                        const std::wstring& unpacked,
                                        const std::wstring& library_folder) {
  switch (unpack.error) {
    case UnpackError::kNone:
      return std::nullopt;
    case UnpackError::kNoArchive:
    case UnpackError::kNotAnArchive:
    case UnpackError::kItemMissing:
    case UnpackError::kExtractFailed:
      return Failure(RunError::kUnpack, relative_path);
    // The path names the library file instead of the entry, as the fault lies with the library.
    case UnpackError::kLibraryUnusable:
      return Failure(RunError::kLibraryMismatch, library_folder + AsciiToWide(contract::kArchiveLibraryName));
    case UnpackError::kTooLarge:
      return Failure(RunError::kTooLarge, relative_path);
    case UnpackError::kDiskReserve:
      return Failure(RunError::kDiskReserve, relative_path);
    // Only this case passes on a system error, and it names the file being written.
    case UnpackError::kWriteFailed:
      return Failure(RunError::kLocalFile, unpacked, {}, unpack.system_error);
    case UnpackError::kStopped:
      return Failure(RunError::kCancelled);
  }
  // Reached only by a value outside the cases above; it counts as a failed unpacking, not as
  // success.
  return Failure(RunError::kUnpack, relative_path);
}

RunFailure CryptoFailure(const CngFailure& failure) {
  return Failure(RunError::kCryptoUnavailable, L"bcrypt.dll", failure.call, failure.system_error);
}

RunFailure ThreadStartFailure(const std::system_error& error) {
  // std::thread says what the C library said: EAGAIN when the system has no
  // room for another thread (CreateThread's ERROR_NOT_ENOUGH_MEMORY).
  uint32_t system_error = 0;
  const std::error_code code = error.code();
  // Comparing with std::errc matches by meaning, so an equivalent code of the system category
  // counts as well; any other code leaves system_error at 0 and only the text tells the cause.
  if (code == std::errc::resource_unavailable_try_again || code == std::errc::not_enough_memory) {
    system_error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (code == std::errc::operation_not_permitted || code == std::errc::permission_denied) {
    system_error = ERROR_ACCESS_DENIED;
  }
  return Failure(RunError::kThreadStart, {}, Utf8ToWide(error.what()), system_error);
}

}  // namespace varnelo
