/*
 * Wraps the Windows file calls for paths, folders and whole-file reads and writes. Functions that
 * return a DWORD give 0 for success and otherwise a Windows error code. Replacing a file goes
 * through FileStream to a temporary file, which is flushed, closed and then renamed over the
 * target. Folder clearing and folder creation both work recursively, one downwards and one
 * upwards.
 */
#include "platform/file_system.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/system_error.h"

namespace varnelo {

// A path whose attributes cannot be read counts as absent, whatever the reason.
bool FileExists(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD CreateFolderTree(const std::wstring& folder) {
  std::wstring path = folder;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (DirectoryExists(path)) return 0;
  const std::wstring parent = FolderOfPath(path);
  // Stop at a drive ("C:") or a root; anything else gets its parent first. A
  // parent that cannot be made shows in the error of the folder itself.
  if (!parent.empty() && parent != path && parent.back() != L':' &&
      !(parent.size() <= 3 && parent.size() >= 2 && parent[1] == L':')) {
    static_cast<void>(CreateFolderTree(parent));
  }
  if (::CreateDirectoryW(path.c_str(), nullptr)) return 0;
  const DWORD error = LastErrorAfterFailure();
  // Made meanwhile by someone else is as good.
  return DirectoryExists(path) ? 0 : error;
}

std::wstring FolderOfPath(const std::wstring& path) {
  const size_t pos = path.find_last_of(L"\\:");
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos + 1);
}

std::wstring FileNameOfPath(const std::wstring& path) {
  const size_t pos = path.find_last_of(L"\\:");
  return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

std::wstring WithTrailingBackslash(const std::wstring& folder) {
  if (!folder.empty() && folder.back() == L'\\') return folder;
  return folder + L'\\';
}

std::wstring ProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result as long as the buffer means the path was cut, so the buffer doubles, from 260 to
    // 520 and on. A failed call returns 0 and so gives an empty string.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring ProgramFolder() { return FolderOfPath(ProgramPath()); }

namespace {

// Ordinal and without regard to case, so the result does not depend on the user's language
// settings.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Deletes what it can and reports nothing: an entry that cannot be removed stays, and the loop
// goes on. `keep` may be null.
void ClearFolder(const std::wstring& folder, const std::vector<std::wstring>* keep) {
  const std::wstring prefix = WithTrailingBackslash(folder);
  WIN32_FIND_DATAW found{};
  UniqueFind find(::FindFirstFileW((prefix + L"*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (keep != nullptr && std::any_of(keep->begin(), keep->end(), [&name](const std::wstring& k) {
          return SameName(name, k);
        })) {
      continue;
    }
    const std::wstring path = prefix + name;
    // Windows refuses to delete a read-only file, so the attribute goes first.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      ::SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
    // A link to a folder is removed as a link; what it points to is not ours.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // The names to keep apply to the top folder only, so a file of the same name deeper down is
      // deleted. The contents must go first because RemoveDirectoryW takes only an empty folder.
      ClearFolder(path, nullptr);
      ::RemoveDirectoryW(path.c_str());
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ::RemoveDirectoryW(path.c_str());
    } else {
      ::DeleteFileW(path.c_str());
    }
  } while (::FindNextFileW(find.get(), &found));
}

}  // namespace

void ClearFolderExcept(const std::wstring& folder, const std::wstring& keep) {
  const std::vector<std::wstring> names{keep};
  ClearFolder(folder, &names);
}

void ClearFolderExcept(const std::wstring& folder, const std::vector<std::wstring>& keep) {
  ClearFolder(folder, &keep);
}

// Puts new content in place of a file's old content, or creates the file. Until the rename the old
// file is untouched, so a failed write leaves it as it was.
DWORD ReplaceFileContent(const std::wstring& path, std::string_view bytes) {
  // In the target's own folder, so that the move is a rename within one volume.
  const std::wstring temp = path + L".tmp";
  DWORD error = 0;
  {
    // The stream is opened without sharing, so the block must end and close it before the file can
    // be moved.
    FileStream stream;
    error = FileStream::Create(temp, stream);
    if (error == 0) error = stream.Write(bytes.data(), bytes.size());
    // On the disk before it takes the file's place: a power cut after the
    // rename must not leave an empty or cut file under the real name.
    if (error == 0 && !::FlushFileBuffers(stream.handle())) error = LastErrorAfterFailure();
  }
  if (error == 0 && !::MoveFileExW(temp.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = LastErrorAfterFailure();
  }
  // Reached with an error from any of the steps; the half-made temporary file is not left behind.
  if (error != 0) ::DeleteFileW(temp.c_str());
  return error;
}

DWORD FlushFileToDisk(const std::wstring& path) {
  // Flushing needs write access; the file is shared as it was written.
  const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return LastErrorAfterFailure();
  return ::FlushFileBuffers(file.get()) ? 0 : LastErrorAfterFailure();
}

// The content is usable only when 0 is returned, since a read that fails midway leaves `bytes` at
// full size and partly filled.
DWORD ReadWholeFile(const std::wstring& path, uint64_t max_bytes, std::string& bytes) {
  bytes.clear();
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return LastErrorAfterFailure();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return ERROR_READ_FAULT;
  // Checked before the resize, so an oversized file costs no memory. A file of exactly max_bytes
  // is accepted.
  if (static_cast<uint64_t>(size.QuadPart) > max_bytes ||
      static_cast<uint64_t>(size.QuadPart) > bytes.max_size()) {
    return ERROR_FILE_TOO_LARGE;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD ask =
        static_cast<DWORD>(std::min<size_t>(bytes.size() - done, size_t{1} << 20));
    DWORD got = 0;
    // The end of the file before the announced size counts as a failure; going on would ask for
    // the same bytes for ever.
    if (!::ReadFile(file.get(), bytes.data() + done, ask, &got, nullptr) || got == 0) {
      return ERROR_READ_FAULT;
    }
    done += got;
  }
  return 0;
}

std::optional<uint64_t> FreeDiskBytes(const std::wstring& folder) {
  // This is the amount available to the calling user, which a disk quota can make smaller than the
  // free space of the volume.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

// Empties an existing file. `stream` is assigned only on success, so after an error it still holds
// what it held before.
DWORD FileStream::Create(const std::wstring& path, FileStream& stream) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return LastErrorAfterFailure();
  stream = FileStream(std::move(file));
  return 0;
}

DWORD FileStream::Write(const void* data, size_t count) {
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so a larger block goes out in several calls.
    const DWORD ask =
        static_cast<DWORD>(std::min<size_t>(count, std::numeric_limits<DWORD>::max()));
    if (!::WriteFile(file_.get(), p, ask, &written, nullptr)) return LastErrorAfterFailure();
    // A write that took nothing would loop for ever.
    if (written == 0) return ERROR_WRITE_FAULT;
    p += written;
    count -= written;
  }
  return 0;
}

}  // namespace varnelo
