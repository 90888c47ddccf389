/*
 * Wraps POSIX file calls for the publisher, turning most failures into exceptions that carry the
 * path and the system's error text. FailErrno reads errno, so it has to follow the failed call
 * directly; Fail does the throwing. WalkProduct instead gathers what is wrong below the product
 * folder, so that one run can report it all. WriteFileAtomically and LinkOrCopy prepare a
 * temporary beside the target and rename it, whereas WriteNewPrivateFile and CopyFileWithMd5 write
 * straight to the path they are given.
 */
#include "tools/publish/posix_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/hex_text.h"
#include "common/md5.h"
#include "common/utf8.h"
#include "format/entry_rules.h"

namespace varnelo::publish {

namespace {

// Bounds each read at 1 MiB, which also keeps the casts to uint32_t for MD5Update from losing
// anything.
constexpr size_t kChunk = 1 << 20;

std::string SystemText(int error) { return std::generic_category().message(error); }

// Owns a POSIX file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now; false (errno set) when the close reports an error.
  bool Close() {
    // The number is forgotten before the close, even if that fails. Otherwise the destructor would
    // close it again and might hit a descriptor another thread has just been given.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

UniqueFd OpenForReading(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Reads up to `size` bytes; 0 at the end of the file.
size_t ReadSome(int fd, char* buffer, size_t size, const std::string& path) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    // A read interrupted by a signal is repeated; any other error throws, so the loop is left only
    // with a count or an exception.
    if (errno != EINTR) FailErrno("cannot read", path);
  }
}

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno("cannot write", path);
    }
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the next turn offers the
    // other 6.
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Purely textual: "a/b" gives "a", "/b" gives "/", and "b" gives ".", so that the result can
// always be opened or extended with a name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Device and inode together identify a folder by whatever path or link it is reached. The
// defaulted comparison supplies both the order std::set needs and equality.
struct FolderId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FolderId&) const = default;
};

// Walks depth first, with Folder and Entry calling each other, and appends files and problems to
// the caller's ProductWalk.
class Walker {
 public:
  Walker(ProductWalk& result, std::optional<FolderId> excluded)
      : result_(result), excluded_(excluded) {}

  void Folder(const std::string& full_path, const std::string& relative_path, FolderId id) {
    // Holds just the folders between the root and the current one, since each is erased on the way
    // out. A link back to a parent is therefore refused, while two sibling links to one folder are
    // both walked.
    ancestors_.insert(id);
    UniqueDir dir(::opendir(full_path.c_str()));
    if (!dir) {
      Problem(relative_path, "cannot be read: " + SystemText(errno));
    } else {
      std::vector<std::string> names;
      // readdir returns null both at the end and on an error; only errno tells them apart, so it
      // is cleared first. Names read before an error are still visited.
      errno = 0;
      while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      if (errno != 0) Problem(relative_path, "cannot be read: " + SystemText(errno));
      // Closed before descending, so the walk holds one open folder at a time however deep the
      // tree is.
      dir.reset();
      for (const std::string& name : names) Entry(full_path + "/" + name, relative_path, name);
    }
    ancestors_.erase(id);
  }

 private:
  void Problem(const std::string& relative_path, const std::string& reason) {
    result_.problems.push_back(
        (relative_path.empty() ? std::string("the product folder") : PrintableUtf8(relative_path)) +
        ": " + reason);
  }

  void Entry(const std::string& full_path, const std::string& parent, const std::string& name) {
    // The recorded path uses backslashes, while full_path keeps the slashes the system needs:
    // "data" and "a.bin" give "data\a.bin".
    const std::string relative_path = parent.empty() ? name : parent + "\\" + name;
    // A refused name ends here, so nothing below a folder of that name is visited.
    if (const std::optional<EntryRefusal> refusal = CheckEntryName(name)) {
      Problem(relative_path, EntryRefusalReason(*refusal));
      return;
    }
    struct stat info;
    // stat follows links, so a linked file or folder is treated as its target, with the target's
    // size and identity.
    if (::stat(full_path.c_str(), &info) != 0) {
      Problem(relative_path, "cannot be read: " + SystemText(errno));
      return;
    }
    if (S_ISDIR(info.st_mode)) {
      const FolderId id{info.st_dev, info.st_ino};
      if (excluded_ && id == *excluded_) {
        Problem(relative_path, "is the repository folder; keep the repository outside the product");
      } else if (ancestors_.count(id) != 0) {
        Problem(relative_path, "is a link to a folder that contains it");
      } else {
        Folder(full_path, relative_path, id);
      }
    } else if (S_ISREG(info.st_mode)) {
      // Opened only to learn whether it can be read, so that this shows up in the list of
      // problems. On failure the temporary UniqueFd has nothing to close, which leaves errno
      // intact for the message.
      if (!OpenForReading(full_path).Valid()) {
        Problem(relative_path, "cannot be read: " + SystemText(errno));
        return;
      }
      result_.files.push_back({relative_path, full_path, static_cast<uint64_t>(info.st_size)});
    } else {
      Problem(relative_path, "is neither a regular file nor a folder");
    }
  }

  ProductWalk& result_;
  std::optional<FolderId> excluded_;
  std::set<FolderId> ancestors_;
};

// Together with the process id this keeps temporary names apart, between threads and between
// processes running at once.
std::atomic<unsigned> g_temporary_counter{0};

}  // namespace

void Fail(const std::string& message) {
  throw std::runtime_error(IsValidUtf8(message) ? message : PrintableUtf8(message));
}

void FailErrno(const std::string& what, const std::string& path) {
  // Saved first, because building the message may allocate and change errno.
  const int error = errno;
  Fail(what + " \"" + PrintableUtf8(path) + "\": " + SystemText(error));
}

ProductWalk WalkProduct(const std::string& root, const std::string& excluded) {
  struct stat info;
  if (::stat(root.c_str(), &info) != 0) FailErrno("cannot open the product folder", root);
  if (!S_ISDIR(info.st_mode))
    Fail("the product folder \"" + PrintableUtf8(root) + "\" is not a folder");
  std::optional<FolderId> excluded_id;
  struct stat excluded_info;
  // An excluded path that cannot be examined, for instance because it does not exist yet, simply
  // excludes nothing.
  if (::stat(excluded.c_str(), &excluded_info) == 0) {
    excluded_id = FolderId{excluded_info.st_dev, excluded_info.st_ino};
    if (*excluded_id == FolderId{info.st_dev, info.st_ino}) {
      Fail("the repository folder must not be the product folder");
    }
  }
  ProductWalk result;
  // The root has the empty relative path, so its direct entries are recorded by name alone.
  Walker(result, excluded_id).Folder(root, "", FolderId{info.st_dev, info.st_ino});
  return result;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void MakeDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // A folder that already exists is fine, including one made by another thread in the meantime;
  // the second test catches a file under that name.
  if (error || !IsDirectory(path)) {
    Fail("cannot create the folder \"" + PrintableUtf8(path) +
         "\": " + (error ? error.message() : std::string("a file of that name is in the way")));
  }
}

std::string ReadWholeFile(const std::string& path) {
  UniqueFd fd = OpenForReading(path);
  if (!fd.Valid()) FailErrno("cannot open", path);
  std::string content;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (const size_t n = ReadSome(fd.Get(), buffer.get(), kChunk, path)) {
    content.append(buffer.get(), n);
  }
  return content;
}

// A path that does not exist is no error, so callers need not check first. A symbolic link is
// removed itself, not what it points to.
void RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) Fail("cannot remove \"" + PrintableUtf8(path) + "\": " + error.message());
}

void RemoveEntriesStartingWith(const std::string& folder, std::string_view prefix) {
  // Names are collected before anything is removed, since what readdir returns is unspecified for
  // entries that change during the reading.
  std::vector<std::string> names;
  {
    UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) FailErrno("cannot read the folder", folder);
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
  }
  for (const std::string& name : names) RemoveTree(folder + "/" + name);
}

// Readers of the target see either the old file or the new one, never a gap. Both paths must be on
// the same file system.
void RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    Fail("cannot rename \"" + PrintableUtf8(from) + "\" to \"" + PrintableUtf8(to) +
         "\": " + SystemText(error));
  }
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) {
    // A missing folder counts as empty; any other failure to open it throws. The names come in no
    // particular order.
    if (errno == ENOENT) return names;
    FailErrno("cannot read the folder", folder);
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

void LinkOrCopy(const std::string& from, const std::string& to) {
  // The temporary lies in the target's folder because a rename cannot cross file systems.
  const std::string temporary = FolderOf(to) + "/.varnelo-publish-" + std::to_string(::getpid()) +
                                "-" + std::to_string(g_temporary_counter++) + ".tmp";
  // After a successful link both names share one inode, so a later write in place through either
  // would change both. Any failure to link leads to the copy; if the source is missing, opening it
  // there reports that.
  if (::link(from.c_str(), temporary.c_str()) != 0) {
    // Another file system, or one without hard links.
    try {
      CopyFileWithMd5(from, temporary, nullptr);
      SyncFile(temporary);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
  }
  try {
    RenameReplacing(temporary, to);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

// Compares identity, not content: two equal copies differ, two hard links match. It is also false
// when either path cannot be examined.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Opens the file anew, so it can also flush what another process wrote, such as the archiver's
// output in PatchStore.
void SyncFile(const std::string& path) {
  UniqueFd fd = OpenForReading(path);
  if (!fd.Valid()) FailErrno("cannot open", path);
  if (::fsync(fd.Get()) != 0) FailErrno("cannot flush", path);
}

void SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());  // best effort: not every file system allows it
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string folder = FolderOf(path);
  const std::string temporary = folder + "/.varnelo-publish-" + std::to_string(::getpid()) + "-" +
                                std::to_string(g_temporary_counter++) + ".tmp";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.Valid()) FailErrno("cannot create", temporary);
  try {
    WriteAll(fd.Get(), bytes.data(), bytes.size(), temporary);
    // Flushed before the rename: otherwise a crash could leave the final name on a file whose
    // bytes never reached the disk. Until the rename, a failure leaves any earlier file at the
    // path as it was.
    if (::fsync(fd.Get()) != 0) FailErrno("cannot flush", temporary);
    // Closed explicitly because some file systems report a write error only here, and the
    // destructor would drop it.
    if (!fd.Close()) FailErrno("cannot write", temporary);
    RenameReplacing(temporary, path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // The rename is a change to the folder, which needs a flush of its own.
  SyncFolder(folder);
}

void WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  // O_EXCL also refuses a symbolic link, even a dangling one.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.Valid()) FailErrno("cannot create", path);
  try {
    // The creation mode passed the umask; a stricter umask must not leave
    // the owner unable to read the file back.
    if (::fchmod(fd.Get(), 0600) != 0) FailErrno("cannot set the mode of", path);
    WriteAll(fd.Get(), bytes.data(), bytes.size(), path);
    if (::fsync(fd.Get()) != 0) FailErrno("cannot flush", path);
    // Removing the path on failure is right because O_EXCL guarantees that this call created the
    // file.
    if (!fd.Close()) FailErrno("cannot write", path);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  SyncFolder(FolderOf(path));
}

std::string FileMd5Text(const std::string& path, const ByteProgress& progress) {
  UniqueFd fd = OpenForReading(path);
  if (!fd.Valid()) FailErrno("cannot open", path);
  Md5Context context;
  MD5Init(context);
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (const size_t n = ReadSome(fd.Get(), buffer.get(), kChunk, path)) {
    MD5Update(context, buffer.get(), static_cast<uint32_t>(n));
    if (progress) progress(n);
  }
  Md5Digest digest;
  MD5Final(context, digest);
  return HexText(digest);
}

// Hashes the same buffer it writes, so the digest describes the copied bytes even if the source
// changes meanwhile. It does not flush the copy, and after a failure a partial one may remain;
// LinkOrCopy handles both for its temporary.
std::string CopyFileWithMd5(const std::string& from, const std::string& to,
                            const ByteProgress& progress) {
  UniqueFd in = OpenForReading(from);
  if (!in.Valid()) FailErrno("cannot open", from);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.Valid()) FailErrno("cannot create", to);
  Md5Context context;
  MD5Init(context);
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (const size_t n = ReadSome(in.Get(), buffer.get(), kChunk, from)) {
    MD5Update(context, buffer.get(), static_cast<uint32_t>(n));
    WriteAll(out.Get(), buffer.get(), n, to);
    if (progress) progress(n);
  }
  if (!out.Close()) FailErrno("cannot write", to);
  Md5Digest digest;
  MD5Final(context, digest);
  return HexText(digest);
}

// Empty for anything but a regular file, folders included, so callers also use it as a test of
// existence. The time is in nanoseconds: 2 s and 5 ns give 2000000005, with the cast keeping the
// product in 64 bits.
std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The lock belongs to the open descriptor, so the system releases it even if the process dies.
// O_CLOEXEC keeps started programs from inheriting it and holding it longer.
ExclusiveLock::ExclusiveLock(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (fd_ < 0) FailErrno("cannot create the lock file", path);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // A throwing constructor gets no destructor call, so the descriptor is closed here, and errno
    // is saved because close may change it.
    const int error = errno;
    ::close(fd_);
    if (error == EWOULDBLOCK) {
      Fail("another varnelo-publish is working on this repository (lock \"" + PrintableUtf8(path) +
           "\")");
    }
    errno = error;
    FailErrno("cannot lock", path);
  }
}

// Closing releases the lock. The file stays, since removing it could let two processes lock
// different files under one name.
ExclusiveLock::~ExclusiveLock() { ::close(fd_); }

}  // namespace varnelo::publish
