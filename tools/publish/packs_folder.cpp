/*
 * Joins files into packs named by their SHA-256, writes indexes named by a list's SHA-256, and
 * deletes those that are not to be kept. A pack's name is known only after its last byte, so
 * WritePack streams into a temporary file, hashing on the way, and renames it at the end.
 * NamedByIndex turns a stored index back into remote names, the form KeepOnly expects, so the sets
 * of several lists can be joined before anything is removed.
 */
#include "tools/publish/packs_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "tools/publish/posix_io.h"
#include "tools/publish/sha256.h"

namespace varnelo::publish {

namespace {

// The publisher's temporary names in a served folder (publisher.cpp removes
// them at its start there; this folder's own are removed here).
constexpr std::string_view kTemporaryPrefix = ".varnelo-publish-";
constexpr size_t kChunk = size_t{1} << 20;

// Together with the process id this keeps temporary names apart, also when several threads write
// packs at once.
std::atomic<unsigned> g_pack_counter{0};

// A new file written front to back, removed unless it is kept.
class PackFileWriter {
 public:
  explicit PackFileWriter(std::string path) : path_(std::move(path)) {
    // O_EXCL refuses a name already in use. A throw here skips the destructor, so that other file
    // is not unlinked.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) FailErrno("cannot create", path_);
  }
  ~PackFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  PackFileWriter(const PackFileWriter&) = delete;
  PackFileWriter& operator=(const PackFileWriter&) = delete;

  void Write(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) FailErrno("cannot write", path_);
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  // Flushes and closes; then renames it to `to`.
  void RenameTo(const std::string& to) {
    if (::fsync(fd_) != 0) FailErrno("cannot flush", path_);
    // Cleared before close, so that the destructor does not close the descriptor again when close
    // fails. kept_ is set only after the rename, so an earlier failure still unlinks the temporary
    // file.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) FailErrno("cannot write", path_);
    RenameReplacing(path_, to);
    kept_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

struct ReadOnlyFile {
  explicit ReadOnlyFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) FailErrno("cannot open", path);
  }
  ~ReadOnlyFile() { ::close(fd); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  const int fd;
};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

PacksFolder::PacksFolder(const std::string& served)
    : served_(served), folder_(served + "/" + std::string(kPacksFolder)) {
  MakeDirectories(folder_);
  // The prefix holds no process id, so this matches the temporary files of other writers too:
  // construct before any WritePack runs on the same folder.
  RemoveEntriesStartingWith(folder_, kTemporaryPrefix);
}

std::string PacksFolder::PathOf(const std::string& remote_name) const {
  return served_ + "/" + remote_name;
}

WrittenPack PacksFolder::WritePack(const std::vector<std::string>& items) const {
  WrittenPack pack;
  PackFileWriter out(folder_ + std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                     std::to_string(g_pack_counter++) + ".tmp");
  Sha256 whole;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (const std::string& item : items) {
    const ReadOnlyFile in(item);
    Sha256 own;
    // An item starts where the pack so far ends: files of 100 and 50 bytes start at 0 and 100, and
    // the pack's size becomes 150.
    PackItem placed{pack.file.size, 0, {}};
    while (true) {
      const ssize_t n = ::read(in.fd, buffer.get(), kChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FailErrno("cannot read", item);
      if (n == 0) break;
      const std::string_view bytes(buffer.get(), static_cast<size_t>(n));
      own.Update(bytes);
      whole.Update(bytes);
      out.Write(bytes.data(), bytes.size());
      placed.size += bytes.size();
    }
    if (placed.size == 0) Fail("\"" + item + "\" is empty; a pack holds no empty item");
    placed.sha256 = own.Final();
    pack.file.size += placed.size;
    pack.items.push_back(placed);
  }
  pack.file.sha256 = whole.Final();
  const std::string target = PathOf(PackRemoteName(pack.file.sha256));
  const std::optional<FileStamp> existing = StampOf(target);
  // The name carries the digest, so only the size is compared. When the pack is there, `out` is
  // not renamed and its destructor deletes the temporary file.
  pack.already_there = existing && existing->size == pack.file.size;
  if (!pack.already_there) out.RenameTo(target);
  return pack;
}

bool PacksFolder::WriteIndex(const Sha256Digest& list_sha256, std::string_view bytes) const {
  const std::string path = PathOf(PackIndexRemoteName(list_sha256));
  // An index is named by its list, not by its own bytes, so the contents are compared; checking
  // the size first spares a needless read.
  if (const std::optional<FileStamp> stamp = StampOf(path);
      stamp && stamp->size == bytes.size() && ReadWholeFile(path) == bytes) {
    return false;
  }
  WriteFileAtomically(path, bytes);
  return true;
}

std::set<std::string> PacksFolder::NamedByIndex(const Sha256Digest& list_sha256) const {
  const std::string index_name = PackIndexRemoteName(list_sha256);
  if (!StampOf(PathOf(index_name))) return {};
  const std::string bytes = ReadWholeFile(PathOf(index_name));
  const ParsedPackIndex parsed = ParsePackIndex(bytes);
  if (!parsed.ok()) return {};
  std::set<std::string> names{index_name, PackRemoteName(parsed.index.archive_pack.sha256)};
  if (parsed.index.patch_pack.size > 0) {
    names.insert(PackRemoteName(parsed.index.patch_pack.sha256));
  }
  return names;
}

PacksFolder::Removed PacksFolder::KeepOnly(const std::set<std::string>& kept) const {
  Removed removed;
  for (const std::string& name : FolderEntries(folder_)) {
    const bool pack = EndsWith(name, kPackExtension);
    const bool index = EndsWith(name, kPackIndexExtension);
    // Other extensions are left alone. Entries are bare names while `kept` holds remote names,
    // hence the added folder; an empty `kept` removes every pack and index.
    if ((!pack && !index) || kept.count(std::string(kPacksFolder) + name) != 0) continue;
    RemoveTree(folder_ + name);
    ++(pack ? removed.packs : removed.indexes);
  }
  return removed;
}

// The fsync in RenameTo covers a pack's bytes, not its folder entry, so call this after the
// writes.
void PacksFolder::Sync() const { SyncFolder(folder_); }

}  // namespace varnelo::publish
