/*
 * Reads a file's size, write time and identity from a single query on one handle, so that the
 * parts of a stamp belong to the same file. The path version only opens the handle; the handle
 * version does the work.
 */
#include "platform/file_stamp.h"

#include "platform/unique_handle.h"

namespace varnelo {
std::optional<BY_HANDLE_FILE_INFORMATION> FileInformationOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return info;
}

uint64_t FileTimeTicks(const FILETIME& time) {
  // Widened before the shift, since a 32-bit value cannot be shifted by 32. High 1 and low 5 give
  // 4294967301.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::optional<FileStamp> StampOfPath(const std::wstring& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  const UniqueFile file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  return StampOfHandle(file.get());
}

std::optional<FileStamp> StampOfHandle(HANDLE file) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = FileInformationOf(file);
  if (!info || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  FileStamp stamp;
  stamp.size = (static_cast<uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  stamp.last_write = FileTimeTicks(info->ftLastWriteTime);
  // A file index is unique only within its volume, so the serial number is kept beside it.
  stamp.volume = info->dwVolumeSerialNumber;
  stamp.file_index = (static_cast<uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow;
  return stamp;
}

}  // namespace varnelo
