/*
 * Makes a raw binary patch from two files, and applies one. Making loads both files whole, while
 * applying streams: FileSource feeds the patch in order, FileOld answers reads at any offset, and
 * DigestingFileSink writes and hashes the result. ApplyPatchFile checks the patch's header and
 * then the old file before it opens the output. These three adapters borrow descriptors that Fd
 * objects own, so each Fd must outlive its adapter.
 */
#include "tools/publish/patches/patch_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include "format/binary_patch.h"
#include "tools/publish/patches/patch_maker.h"
#include "tools/publish/posix_io.h"
#include "tools/publish/sha256.h"

namespace varnelo::publish {

namespace {

// Closes its descriptor on every way out of a scope, a throw included. A negative value is
// allowed, so the result of open can be wrapped first and checked afterwards.
struct Fd {
  int fd = -1;
  explicit Fd(int descriptor) : fd(descriptor) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

int OpenToRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailErrno("cannot open", path);
  return fd;
}

uint64_t SizeOf(const Fd& file, const std::string& path) {
  struct stat info;
  if (::fstat(file.fd, &info) != 0) FailErrno("cannot read the size of", path);
  return uint64_t(info.st_size);
}

// Reads from the descriptor's own position, so each call goes on where the last one stopped. A
// call may give fewer bytes than asked; true with a count of 0 is the end of the file.
class FileSource : public BinaryPatchSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool Read(std::span<uint8_t> buffer, size_t* count) override {
    ssize_t n;
    do {
      n = ::read(fd_, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    *count = size_t(n);
    return true;
  }

 private:
  int fd_;
};

class FileOld : public BinaryPatchOldFile {
 public:
  FileOld(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    while (!buffer.empty()) {
      // pread leaves the descriptor's position alone, so hashing the file first does not disturb
      // later reads. The file ending early gives 0 and fails: true means the whole buffer was
      // filled.
      const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer = buffer.subspan(size_t(n));
      offset += uint64_t(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

// Writes the new file and takes its digest on the way.
class DigestingFileSink : public BinaryPatchSink {
 public:
  explicit DigestingFileSink(int fd) : fd_(fd) {}
  bool Write(std::span<const uint8_t> bytes) override {
    // Hashed in full before the loop, because the loop shrinks `bytes` after each partial write.
    digest_.Update(bytes);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes = bytes.subspan(size_t(n));
    }
    return true;
  }
  Sha256Digest Final() { return digest_.Final(); }

 private:
  int fd_;
  Sha256 digest_;
};

Sha256Digest Sha256OfFile(FileOld& file) {
  Sha256 digest;
  std::vector<uint8_t> buffer(1 << 20);
  for (uint64_t at = 0; at < file.Size();) {
    // The last piece is cut to what remains: a file of 2.5 MiB is read as 1, 1 and 0.5 MiB. An
    // empty file skips the loop.
    const size_t n = size_t(std::min<uint64_t>(buffer.size(), file.Size() - at));
    if (!file.ReadAt(at, std::span(buffer.data(), n))) Fail("cannot read the old file");
    digest.Update(std::span(buffer.data(), n));
    at += n;
  }
  return digest.Final();
}

std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

void MakePatchFile(const std::string& old_path, const std::string& new_path,
                   const std::string& out_path, std::FILE* report) {
  const std::string old_file = ReadWholeFile(old_path);
  const std::string new_file = ReadWholeFile(new_path);
  const std::optional<std::vector<uint8_t>> patch =
      MakeBinaryPatch(AsBytes(old_file), AsBytes(new_file));
  // The maker returns nothing, before doing any work, when the files exceed its limits. The shifts
  // by 20 turn bytes into whole MiB, rounding down.
  if (!patch) {
    Fail("no patch: the maker would hold " +
         std::to_string(PatchMakerMemoryBytes(old_file.size(), new_file.size()) >> 20) +
         " MiB, above its limit of " + std::to_string(PatchMakerLimits{}.max_memory_bytes >> 20) +
         " MiB, or the old file is above 2 GiB");
  }
  WriteFileAtomically(out_path, {reinterpret_cast<const char*>(patch->data()), patch->size()});
  std::fprintf(report, "old %zu bytes, new %zu bytes, raw patch %zu bytes\n", old_file.size(),
               new_file.size(), patch->size());
}

void ApplyPatchFile(const std::string& old_path, const std::string& patch_path,
                    const std::string& out_path) {
  const Fd old_fd(OpenToRead(old_path));
  FileOld old(old_fd.fd, SizeOf(old_fd, old_path));
  const Fd patch_fd(OpenToRead(patch_path));
  FileSource patch(patch_fd.fd);
  // Reading the header moves `patch` forward, and ApplyBinaryPatchSteps goes on from there with
  // the same source, so nothing may read from it in between.
  BinaryPatchHeader header;
  // The maker's own files: no list bounds the new size here.
  if (const BinaryPatchError error = ReadBinaryPatchHeader(patch, kMaxBinaryPatchFileSize, &header);
      error != BinaryPatchError::kNone) {
    Fail("\"" + patch_path + "\" is refused: " + to_string(error));
  }
  if (old.Size() != header.old_size || Sha256OfFile(old) != header.old_sha256) {
    Fail("\"" + old_path + "\" is not the file the patch was made from");
  }
  // O_TRUNC empties a file already there, so this comes after the checks above: a wrong old file
  // leaves it untouched.
  const Fd out_fd(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out_fd.fd < 0) FailErrno("cannot create", out_path);
  DigestingFileSink out(out_fd.fd);
  std::string failure;
  // Each check runs only when the one before passed, so the digest is finished after all steps
  // have been written.
  if (const BinaryPatchError error = ApplyBinaryPatchSteps(header, patch, old, out);
      error != BinaryPatchError::kNone) {
    failure = "\"" + patch_path + "\" is refused: " + to_string(error);
  } else if (out.Final() != header.new_sha256) {
    failure = "the patched file's SHA-256 is not the patch's new SHA-256";
  } else if (::fsync(out_fd.fd) != 0) {
    failure = "cannot write \"" + out_path + "\"";
  }
  // Failures are gathered as text so that the unfinished output is unlinked before Fail throws.
  if (!failure.empty()) {
    ::unlink(out_path.c_str());
    Fail(failure);
  }
}

}  // namespace varnelo::publish
