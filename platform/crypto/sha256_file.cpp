/*
 * Hashes a file in pieces of 64 KiB and compares digests written as hexadecimal text. The path
 * version opens the file and passes the handle on; a Windows error code comes back from whichever
 * step fails, be it opening, reading or hashing.
 */
#include "platform/crypto/sha256_file.h"

#include <vector>

#include "common/hex_text.h"
#include "platform/crypto/cng.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"

namespace varnelo {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The code of the hasher's failure (ERROR_GEN_FAILURE for one without).
SystemFailure HashFailure(const Sha256Hasher& hasher) {
  return SystemFailure{hasher.failure() ? static_cast<DWORD>(hasher.failure()->system_error)
                                        : static_cast<DWORD>(ERROR_GEN_FAILURE)};
}

}  // namespace

SystemResult<std::string> Sha256HexOfFile(HANDLE file) {
  Sha256Hasher hasher;
  LARGE_INTEGER start{};
  // The handle may have been read from before; without the rewind the digest would cover only the
  // rest of the file.
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    return SystemFailure{LastErrorAfterFailure()};
  }
  std::vector<UCHAR> buffer(1 << 16);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return SystemFailure{LastErrorAfterFailure()};
    }
    // A successful read of zero bytes is the end of the file.
    if (read == 0) break;
    if (!hasher.Add(buffer.data(), read)) return HashFailure(hasher);
  }

  const std::optional<Sha256Digest> digest = hasher.Finish();
  if (!digest) return HashFailure(hasher);
  return HexText(*digest);
}

SystemResult<std::string> Sha256HexOfPath(const std::wstring& path) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return SystemFailure{LastErrorAfterFailure()};
  return Sha256HexOfFile(file.get());
}

bool SameSha256Hex(std::string_view actual, std::string_view expected) {
  if (expected.size() != 64 || actual.size() != 64) return false;
  for (size_t i = 0; i < 64; ++i) {
    // Testing only the expected digit is enough: the actual one has to equal it, so it is then a
    // hexadecimal digit too.
    if (!IsHexDigit(expected[i]) || Lower(actual[i]) != Lower(expected[i])) return false;
  }
  return true;
}

}  // namespace varnelo
