/*
 * Decides whether installed files are the listed ones while opening as few of them as possible,
 * and reads and writes the record that helps with it. FolderStamps lists a folder once and answers
 * for its files from memory, falling back to the single file where the listing cannot tell.
 * CheckInstalledFile passes the stamp, the record and a way to hash the file to
 * JudgeInstalledFile.
 */
#include "update/installed_files.h"

#include <algorithm>

#include "common/windows_case.h"
#include "platform/file_system.h"
#include "platform/md5_file.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// A record is one line per listed file; a list has at most a million.
constexpr uint64_t kMaxRecordBytes = 512ull << 20;

std::u16string UpperCaseName(const wchar_t* name, size_t length) {
  return WindowsUpperCase(std::u16string_view(reinterpret_cast<const char16_t*>(name), length));
}

}  // namespace

// Call with mutex_ held. The reference lasts only as long as the lock, since a later call may
// clear the whole map.
const FolderStamps::Listing& FolderStamps::ListingOf(const std::wstring& folder) {
  if (const auto found = folders_.find(folder); found != folders_.end()) return found->second;
  // Checked before a listing is added, so the total can pass the limit by one more folder before
  // everything is dropped.
  if (listed_stamps_ > kMaxListedStamps) {
    folders_.clear();
    listed_stamps_ = 0;
  }
  // Stored before the folder is opened, so a failed listing is remembered too and not tried again
  // for each file.
  Listing& listing = folders_[folder];
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Sharing everything lets
  // others write, rename and delete there meanwhile.
  const UniqueFile handle(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
  if (!handle) {
    const DWORD error = ::GetLastError();
    // Other errors, such as a denied listing, do not prove the folder absent, so StampOf then asks
    // for each file itself.
    listing.folder_missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return listing;
  }
  const std::optional<BY_HANDLE_FILE_INFORMATION> folder_info = FileInformationOf(handle.get());
  if (!folder_info || !(folder_info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return listing;
  // DWORD-aligned, as the entries in it are.
  std::vector<DWORD> buffer(16 * 1024);
  // The restart class begins the enumeration; after the first answer the plain class continues it.
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(handle.get(), request, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(DWORD)))) {
      if (::GetLastError() != ERROR_NO_MORE_FILES) {
        listing.files.clear();
        return listing;  // not usable: each file is opened
      }
      break;
    }
    request = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
      // The `<=` lets the map grow to one more than the limit, which is how the check after the
      // loop recognises a folder that is too large.
      if (!(entry->FileAttributes & kNotPlain) && listing.files.size() <= kMaxListedStamps) {
        FileStamp stamp;
        stamp.size = static_cast<uint64_t>(entry->EndOfFile.QuadPart);
        stamp.last_write = static_cast<uint64_t>(entry->LastWriteTime.QuadPart);
        // Entries carry no volume number, so the folder's own is used.
        stamp.volume = folder_info->dwVolumeSerialNumber;
        stamp.file_index = static_cast<uint64_t>(entry->FileId.QuadPart);
        // FileNameLength counts bytes and the name has no terminator: 24 bytes are 12 characters.
        listing.files.emplace(UpperCaseName(entry->FileName, entry->FileNameLength / sizeof(wchar_t)),
                              stamp);
      }
      if (entry->NextEntryOffset == 0) break;
      bytes += entry->NextEntryOffset;
    }
  }
  // A folder too large to keep is opened file by file.
  if (listing.files.size() > kMaxListedStamps) {
    listing.files.clear();
    return listing;
  }
  listing.usable = true;
  listed_stamps_ += listing.files.size();
  return listing;
}

std::optional<FileStamp> FolderStamps::StampOf(const std::wstring& path) {
  const std::wstring folder = FolderOfPath(path);
  const std::wstring name = FileNameOfPath(path);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Listing& listing = ListingOf(folder);
    if (listing.folder_missing) return std::nullopt;
    if (listing.usable) {
      // A name absent from the listing is not taken as missing: it may be a directory, a reparse
      // point or a file created since, so the path itself is asked below.
      const auto found = listing.files.find(UpperCaseName(name.data(), name.size()));
      if (found != listing.files.end()) return found->second;
    }
  }
  return StampOfPath(path);
}

InstalledCheck CheckInstalledFile(const std::wstring& target, const ListEntry& entry,
                                  const FileStateLookup& record, FolderStamps* folders,
                                  std::stop_token stop) {
  const std::optional<FileStamp> stamp = folders ? folders->StampOf(target) : StampOfPath(target);
  return JudgeInstalledFile(entry, stamp, record, [&]() -> std::optional<std::wstring> {
    std::wstring md5;
    // `stop` is moved out here, so the callback is good for one call.
    if (FileMD5Hex(target, md5, std::move(stop)) != 0) return std::nullopt;
    return md5;
  });
}

// Any failure gives an empty lookup instead of an error, as if nothing had been recorded.
FileStateLookup ReadFileStateRecord(const std::wstring& path) {
  // Sharing only reads keeps writers out, so the size and time taken from this handle match the
  // bytes read.
  const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return {};
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = FileInformationOf(file.get());
  if (!info) return {};
  const uint64_t size = (static_cast<uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  if (size > kMaxRecordBytes) return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    // Reads go in pieces of at most 16 MiB: a 40 MiB record takes 16, 16 and 8. A read of zero
    // bytes means the file ended early, and the record is dropped.
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
    if (!::ReadFile(file.get(), bytes.data() + done, ask, &got, nullptr) || got == 0) return {};
    done += got;
  }
  std::optional<std::vector<RecordedFile>> files = ParseFileStateRecord(bytes);
  if (!files) return {};
  return FileStateLookup(*files, FileTimeTicks(info->ftLastWriteTime));
}

DWORD WriteFileStateRecord(const std::wstring& path, const std::vector<RecordedFile>& files) {
  return ReplaceFileContent(path, FormatFileStateRecord(files));
}

}  // namespace varnelo
