// The digest of a file: read at once when small, mapped a window at a time up
// to the large-file threshold, streamed in chunks when larger.
#include "platform/md5_file.h"

#include <algorithm>
#include <memory>

#include "common/hex_text.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {

namespace {

// A multiple of the allocation granularity (64 KiB) of every Windows.
constexpr uint64_t kMappedWindowBytes = 8u << 20;
// Files up to this size are read rather than mapped.
constexpr uint64_t kReadSmallFileBytes = 1u << 20;

// Adds everything from the file pointer to the end of `file`, read in chunks
// of at most kMD5LargeFileChunk bytes through one buffer.
DWORD DigestRead(HANDLE file, uint64_t bytes, Md5Context& context, const std::stop_token& stop) {
  const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(kMD5LargeFileChunk, bytes));
  const auto buffer = std::make_unique<uint8_t[]>(chunk);
  for (;;) {
    if (stop.stop_requested()) return ERROR_OPERATION_ABORTED;
    DWORD got = 0;
    if (!::ReadFile(file, buffer.get(), chunk, &got, nullptr)) return LastErrorAfterFailure();
    if (got == 0) return 0;
    MD5Update(context, buffer.get(), got);
  }
}

// Adds the first `bytes` bytes of `file` through a read-only mapping, one
// window at a time: the pages of a window leave the working set when it is
// unmapped, so memory stays flat in the size.
DWORD DigestMapped(HANDLE file, uint64_t bytes, Md5Context& context,
                   const std::stop_token& stop) {
  UniqueKernelHandle mapping(::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return LastErrorAfterFailure();
  for (uint64_t offset = 0; offset < bytes; offset += kMappedWindowBytes) {
    if (stop.stop_requested()) return ERROR_OPERATION_ABORTED;
    const auto length = static_cast<DWORD>(std::min<uint64_t>(kMappedWindowBytes, bytes - offset));
    UniqueMappedView view(::MapViewOfFile(mapping.get(), FILE_MAP_READ,
                                          static_cast<DWORD>(offset >> 32),
                                          static_cast<DWORD>(offset), length));
    if (!view) return LastErrorAfterFailure();
    MD5Update(context, view.get(), length);
  }
  return 0;
}

}  // namespace

DWORD MD5FileWithThreshold(const std::wstring& file_name, Md5Digest& digest,
                           uint32_t large_threshold, std::stop_token stop) {
  // One open for the size and the content: under Wine every open is dear,
  // and an update checks every installed file.
  UniqueFile file(::CreateFileW(file_name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return LastErrorAfterFailure();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return LastErrorAfterFailure();
  Md5Context context;
  MD5Init(context);
  if (size.QuadPart > 0) {
    const auto bytes = static_cast<uint64_t>(size.QuadPart);
    // A small file in one read: under Wine a mapping costs three calls into
    // the server, a read none.
    const DWORD error = bytes > large_threshold || bytes <= kReadSmallFileBytes
                            ? DigestRead(file.get(), bytes, context, stop)
                            : DigestMapped(file.get(), bytes, context, stop);
    if (error != 0) return error;
  }
  MD5Final(context, digest);
  return 0;
}

DWORD MD5File(const std::wstring& file_name, Md5Digest& digest, std::stop_token stop) {
  return MD5FileWithThreshold(file_name, digest, kMD5LargeFileThreshold, std::move(stop));
}

DWORD FileMD5Hex(const std::wstring& file_name, std::wstring& hex, std::stop_token stop) {
  hex.clear();
  Md5Digest digest{};
  if (const DWORD error = MD5File(file_name, digest, std::move(stop)); error != 0) return error;
  hex = AsciiToWide(HexText(digest));
  return 0;
}

}  // namespace varnelo
