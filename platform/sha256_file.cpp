/*
 * Computes a file's SHA-256 as hex text, from an open handle or a path, and compares such texts.
 * The path variant opens the file and passes its handle on; a failed open, seek, read or hash step
 * gives nullopt, never a digest of partial data.
 */
#include "platform/sha256_file.h"

#include <vector>

#include "common/hex_text.h"
#include "platform/cng.h"
#include "platform/unique_handle.h"

namespace varnelo {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> Sha256HexOfFile(HANDLE file) {
  Sha256Hasher hasher;
  LARGE_INTEGER start{};
  // The digest covers the whole file, wherever the caller's file pointer stood.
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return std::nullopt;
  std::vector<UCHAR> buffer(1 << 16);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return std::nullopt;
    }
    if (read == 0) break;
    if (!hasher.Add(buffer.data(), read)) return std::nullopt;
  }

  const std::optional<Sha256Digest> digest = hasher.Finish();
  if (!digest) return std::nullopt;
  return HexText(*digest);
}

std::optional<std::string> Sha256HexOfPath(const std::wstring& path) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  return Sha256HexOfFile(file.get());
}

bool SameSha256Hex(std::string_view actual, std::string_view expected) {
  if (expected.size() != 64 || actual.size() != 64) return false;
  for (size_t i = 0; i < 64; ++i) {
    // Checking one side for hex digits is enough, since the other must equal it; case is ignored,
    // so "AB" matches "ab".
    if (!IsHexDigit(expected[i]) || Lower(actual[i]) != Lower(expected[i])) return false;
  }
  return true;
}

}  // namespace varnelo
