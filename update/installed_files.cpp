#include "update/installed_files.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/md5_file.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// A record is one line per listed file; a list has at most a million.
constexpr uint64_t kMaxRecordBytes = 512ull << 20;

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::optional<BY_HANDLE_FILE_INFORMATION> InformationOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return info;
}

}  // namespace

std::optional<FileStamp> StampOfPath(const std::wstring& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  const UniqueFile file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = InformationOf(file.get());
  if (!info || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  FileStamp stamp;
  stamp.size = (static_cast<uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  stamp.last_write = Ticks(info->ftLastWriteTime);
  stamp.volume = info->dwVolumeSerialNumber;
  stamp.file_index = (static_cast<uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow;
  return stamp;
}

InstalledCheck CheckInstalledFile(const std::wstring& target, const ListEntry& entry,
                                  const FileStateLookup& record) {
  InstalledCheck check;
  const std::optional<FileStamp> stamp = StampOfPath(target);
  if (!stamp) return check;
  if (record.size() != 0) {
    const std::string* recorded = record.TrustedMd5(WideToUtf8(entry.relative_path), *stamp);
    if (recorded != nullptr && AsciiToWide(*recorded) == entry.expected_md5) {
      check.installed = true;
      check.stamp = stamp;
      return check;
    }
  }
  std::wstring actual_md5;
  if (FileMD5Hex(target, actual_md5) == 0 && actual_md5 == entry.expected_md5) {
    check.installed = true;
    check.stamp = stamp;
  }
  return check;
}

FileStateLookup ReadFileStateRecord(const std::wstring& path) {
  const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return {};
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = InformationOf(file.get());
  if (!info) return {};
  const uint64_t size = (static_cast<uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  if (size > kMaxRecordBytes) return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
    if (!::ReadFile(file.get(), bytes.data() + done, ask, &got, nullptr) || got == 0) return {};
    done += got;
  }
  std::optional<std::vector<RecordedFile>> files = ParseFileStateRecord(bytes);
  if (!files) return {};
  return FileStateLookup(*files, Ticks(info->ftLastWriteTime));
}

DWORD WriteFileStateRecord(const std::wstring& path, const std::vector<RecordedFile>& files) {
  const std::string bytes = FormatFileStateRecord(files);
  const std::wstring temp = path + L".tmp";
  DWORD error = 0;
  {
    FileStream stream;
    error = FileStream::Create(temp, stream);
    if (error == 0) error = stream.Write(bytes.data(), bytes.size());
  }
  if (error == 0 && !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = LastErrorAfterFailure();
  }
  if (error != 0) ::DeleteFileW(temp.c_str());
  return error;
}

}  // namespace varnelo
