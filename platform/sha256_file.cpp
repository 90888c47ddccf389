#include "platform/sha256_file.h"

#include <bcrypt.h>

#include <vector>

#include "platform/unique_handle.h"

namespace varnelo {
namespace {

struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::BCryptDestroyHash(h); }
};

bool Succeeded(NTSTATUS status) { return status >= 0; }

char HexDigit(unsigned value) { return "0123456789abcdef"[value & 0x0F]; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> Sha256HexOfFile(HANDLE file) {
  UniqueHandle<AlgorithmTraits> algorithm;
  {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!Succeeded(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return std::nullopt;
    }
    algorithm.reset(h);
  }
  // Windows 7 wants the caller to provide the hash object's memory.
  DWORD object_length = 0;
  ULONG got = 0;
  if (!Succeeded(::BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH,
                                     reinterpret_cast<PUCHAR>(&object_length), sizeof object_length,
                                     &got, 0))) {
    return std::nullopt;
  }
  std::vector<UCHAR> hash_object(object_length);
  UniqueHandle<HashTraits> hash;
  {
    BCRYPT_HASH_HANDLE h = nullptr;
    if (!Succeeded(::BCryptCreateHash(algorithm.get(), &h, hash_object.data(), object_length,
                                      nullptr, 0, 0))) {
      return std::nullopt;
    }
    hash.reset(h);
  }

  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return std::nullopt;
  std::vector<UCHAR> buffer(1 << 16);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return std::nullopt;
    }
    if (read == 0) break;
    if (!Succeeded(::BCryptHashData(hash.get(), buffer.data(), read, 0))) return std::nullopt;
  }

  UCHAR digest[32];
  if (!Succeeded(::BCryptFinishHash(hash.get(), digest, sizeof digest, 0))) return std::nullopt;
  std::string hex;
  hex.reserve(64);
  for (UCHAR byte : digest) {
    hex += HexDigit(byte >> 4);
    hex += HexDigit(byte);
  }
  return hex;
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
    if (!IsHexDigit(expected[i]) || Lower(actual[i]) != Lower(expected[i])) return false;
  }
  return true;
}

}  // namespace varnelo
