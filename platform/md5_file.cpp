// The digest of a file: mapped when it is up to the large-file threshold,
// streamed in chunks when larger.
#include "platform/md5_file.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "common/errors.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {

namespace {

// A multiple of the allocation granularity (64 KiB) of every Windows.
constexpr uint64_t kMappedWindowBytes = 8u << 20;
// Files up to this size are read rather than mapped.
constexpr uint64_t kReadSmallFileBytes = 1u << 20;

Error MappingError(const wchar_t* what, DWORD code) {
  return Error(FromWide(std::wstring(what) + std::to_wstring(code)));
}

}  // namespace

void MD5FileWithThreshold(const std::wstring& file_name, Md5Digest& digest,
                          uint32_t large_threshold) {
  Md5Context context;
  MD5Init(context);
  // One open for the size and the content: under Wine every open is dear,
  // and an update checks every installed file.
  UniqueFile file(::CreateFileW(file_name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (file && ::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    const auto bytes = static_cast<uint64_t>(size.QuadPart);
    if (bytes > large_threshold || bytes <= kReadSmallFileBytes) {
      // Streamed in chunks; a small file in one read (under Wine a mapping
      // costs three calls into the server, a read none).
      const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(kMD5LargeFileChunk, bytes));
      const auto buffer = std::make_unique<uint8_t[]>(chunk);
      for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.get(), chunk, &got, nullptr)) {
          throw Error(u"Stream read error");
        }
        if (got == 0) break;
        MD5Update(context, buffer.get(), got);
      }
    } else {
      UniqueKernelHandle mapping(
          ::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
      if (!mapping) throw MappingError(L"CreateFileMapping Failed. ", ::GetLastError());
      // One window of the mapping at a time: the pages of a window leave the
      // working set when it is unmapped, so memory stays flat in the size.
      for (uint64_t offset = 0; offset < bytes; offset += kMappedWindowBytes) {
        const auto length = static_cast<DWORD>(std::min<uint64_t>(kMappedWindowBytes, bytes - offset));
        UniqueMappedView view(::MapViewOfFile(mapping.get(), FILE_MAP_READ,
                                              static_cast<DWORD>(offset >> 32),
                                              static_cast<DWORD>(offset), length));
        if (!view) throw MappingError(L"MapViewOfFile Failed. ", ::GetLastError());
        MD5Update(context, view.get(), length);
      }
    }
  }
  MD5Final(context, digest);
}

std::wstring FileMD5Hex(const std::wstring& file_name) {
  Md5Digest digest{};
  MD5File(file_name, digest);
  return AsciiToWide(MD5DigestToHex(digest));
}

void MD5File(const std::wstring& file_name, Md5Digest& digest) {
  MD5FileWithThreshold(file_name, digest, kMD5LargeFileThreshold);
}

}  // namespace varnelo
