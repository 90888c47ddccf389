// The publisher's reach into the Linux file system: the walk of the product
// folder, reading, copying and digesting files, atomic replacement, and the
// repository lock. Failures raise std::runtime_error with a UTF-8 text that
// names the file and the system's reason.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::publish {

[[noreturn]] void Fail(const std::string& message);

// "<what> \"<path>\": <system text>" for the current errno.
[[noreturn]] void FailErrno(const std::string& what, const std::string& path);

struct ProductFile {
  std::string relative_path;  // backslash-separated, as it goes into the list
  std::string full_path;      // the Linux path to read it from
  uint64_t size = 0;
};

struct ProductWalk {
  std::vector<ProductFile> files;
  std::vector<std::string> problems;  // "<relative path>: <reason>"
};

// Every file below `root`, symbolic links followed. Anything that is neither
// a folder nor a regular file, a file that cannot be opened for reading, a
// name Windows cannot hold, a folder loop and the folder `excluded` (the
// repository, when it lies inside the product) are problems; a refused
// folder is not entered.
ProductWalk WalkProduct(const std::string& root, const std::string& excluded);

bool IsDirectory(const std::string& path);
void MakeDirectories(const std::string& path);
std::string ReadWholeFile(const std::string& path);
// Removes a file or a folder tree; a missing one is fine.
void RemoveTree(const std::string& path);
// Removes the entries of `folder` whose names begin with `prefix`.
void RemoveEntriesStartingWith(const std::string& folder, std::string_view prefix);
void RenameReplacing(const std::string& from, const std::string& to);
// The names in `folder` (not "." and ".."); none for a missing folder.
std::vector<std::string> FolderEntries(const std::string& folder);
// Makes `to` name the content of the file `from`, replacing whatever `to`
// was in one step: a hard link where the file system allows one, otherwise
// a copy.
void LinkOrCopy(const std::string& from, const std::string& to);
// Whether both paths name the same file (one is a hard link of the other).
bool SameFile(const std::string& a, const std::string& b);

// Flushes a file's content, or a folder's entries, to disk.
void SyncFile(const std::string& path);
void SyncFolder(const std::string& folder);

// Writes `bytes` under a temporary name in the target's folder, flushes it to
// disk and renames it over `path`: readers see the old content or the new,
// never a part.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Creates the file `path`, readable and writable by its owner only (mode
// 0600), with `bytes` flushed to disk. Never replaces anything: an existing
// file, link or other entry at `path` is a failure. A file left incomplete
// by a failure is removed.
void WriteNewPrivateFile(const std::string& path, std::string_view bytes);

// Called with the number of bytes just read.
using ByteProgress = std::function<void(uint64_t)>;

// MD5 text of a file's content.
std::string FileMd5Text(const std::string& path, const ByteProgress& progress);

// Copies a file and returns the MD5 text of exactly the bytes copied, so that
// the copy and its digest agree even if the source changes meanwhile.
std::string CopyFileWithMd5(const std::string& from, const std::string& to,
                            const ByteProgress& progress);

struct FileStamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};
std::optional<FileStamp> StampOf(const std::string& path);

// An exclusive lock on a file, held while the object lives. Fails at once,
// rather than waiting, when another process holds it.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  int fd_;
};

}  // namespace varnelo::publish
