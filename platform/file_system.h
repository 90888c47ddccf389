// Small file-system helpers over the wide Windows API.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_handle.h"

namespace varnelo {

// A file (not a directory) exists at `path`.
bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
// Creates the folder with every missing parent. Returns 0 when it exists
// after, else the Windows error of creating it.
[[nodiscard]] DWORD CreateFolderTree(const std::wstring& folder);
// Everything up to and including the last backslash or colon.
std::wstring FolderOfPath(const std::wstring& path);
// Everything after the last backslash or colon.
std::wstring FileNameOfPath(const std::wstring& path);
// `folder` with a trailing backslash.
std::wstring WithTrailingBackslash(const std::wstring& folder);
// The folder of the running executable, ending in a backslash.
// The running program's own file, full path.
std::wstring ProgramPath();
std::wstring ProgramFolder();
// Deletes everything inside `folder` (files and subfolders at any depth, read-
// only ones included) except the file directly in it named `keep`. What
// cannot be deleted stays; the folder itself stays.
void ClearFolderExcept(const std::wstring& folder, const std::wstring& keep);
// The same, keeping every file directly in `folder` named in `keep`.
void ClearFolderExcept(const std::wstring& folder, const std::vector<std::wstring>& keep);
// The whole content of the file at `path` (opened for reading, shared with
// readers only) into `bytes`. Returns 0 or a Windows error code: the code of
// the open that failed, ERROR_FILE_TOO_LARGE when the file holds more than
// `max_bytes` (or than a string can), ERROR_READ_FAULT when it could not be
// read to its end. Throws std::bad_alloc when memory runs out.
[[nodiscard]] DWORD ReadWholeFile(const std::wstring& path, uint64_t max_bytes,
                                  std::string& bytes);
// Replaces the content of `path` with `bytes` at once: they are written to
// `path` + ".tmp", which then takes the file's place, so a reader finds the
// old content or the new, never part of one, also after a power cut: the
// bytes are flushed before the rename, and the rename is written through.
// Returns 0 or a Windows error code; on failure the temporary file is gone
// and `path` is as it was.
[[nodiscard]] DWORD ReplaceFileContent(const std::wstring& path, std::string_view bytes);
// Puts what the system still holds of the file's bytes on the disk. Returns
// 0 or a Windows error code.
[[nodiscard]] DWORD FlushFileToDisk(const std::wstring& path);
// Bytes the calling user may still write on the volume of `folder`; nullopt
// when the system cannot tell.
std::optional<uint64_t> FreeDiskBytes(const std::wstring& folder);

// A file open for writing, which it owns: what a fetch writes a body into.
class FileStream final {
 public:
  FileStream() = default;
  explicit FileStream(UniqueFile file) : file_(std::move(file)) {}
  // Creates or empties `path` for reading and writing, shared with nobody,
  // into `stream`. Returns 0 or the code of the open that failed; `stream` is
  // left as it was then.
  [[nodiscard]] static DWORD Create(const std::wstring& path, FileStream& stream);

  // Writes all bytes. Returns 0 or the code of the write that failed.
  [[nodiscard]] DWORD Write(const void* data, size_t count);
  HANDLE handle() const { return file_.get(); }
  void Close() { file_.reset(); }

 private:
  UniqueFile file_;
};

}  // namespace varnelo
