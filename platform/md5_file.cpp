// The digest of a file: mapped when it is up to the large-file threshold,
// streamed in chunks when larger.
#include "platform/md5_file.h"

#include <windows.h>

#include <algorithm>

#include "common/errors.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {

namespace {

// A multiple of the allocation granularity (64 KiB) of every Windows.
constexpr uint64_t kMappedWindowBytes = 8u << 20;

struct SizeProbe {
  bool large = false;
  bool empty = false;
};

// Opened denying writers; a file another process writes to counts as neither
// large nor empty, so it is read through the mapping.
SizeProbe ProbeSize(const std::wstring& file_name, uint32_t large_threshold) {
  SizeProbe probe;
  UniqueFile file(::CreateFileW(file_name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (file && ::GetFileInformationByHandle(file.get(), &info)) {
    probe.large = info.nFileSizeHigh != 0 || info.nFileSizeLow > large_threshold;
    probe.empty = info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
  }
  return probe;
}

Error MappingError(const wchar_t* what, DWORD code) {
  return Error(FromWide(std::wstring(what) + std::to_wstring(code)));
}

}  // namespace

void MD5FileWithThreshold(const std::wstring& file_name, Md5Digest& digest,
                          uint32_t large_threshold) {
  const SizeProbe probe = ProbeSize(file_name, large_threshold);
  if (probe.large) {
    FileStream stream = FileStream::OpenRead(file_name, FILE_SHARE_READ);
    (void)MD5Stream(stream, kMD5LargeFileChunk, digest, nullptr);
    return;
  }

  Md5Context context;
  MD5Init(context);
  UniqueFile file(::CreateFileW(file_name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    UniqueKernelHandle mapping(
        ::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) {
      if (!probe.empty) throw MappingError(L"CreateFileMapping Failed. ", ::GetLastError());
    } else {
      // One window of the mapping at a time: the pages of a window leave the
      // working set when it is unmapped, so memory stays flat in the size.
      const uint64_t size = ::GetFileSize(file.get(), nullptr);
      for (uint64_t offset = 0; offset < size; offset += kMappedWindowBytes) {
        const auto length = static_cast<DWORD>(std::min<uint64_t>(kMappedWindowBytes, size - offset));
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
