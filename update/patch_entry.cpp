#include "update/patch_entry.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "archives/unpack_archive.h"
#include "common/hex_text.h"
#include "common/md5.h"
#include "format/binary_patch.h"
#include "format/pack_index.h"
#include "platform/crypto/cng.h"
#include "platform/file_stamp.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "update/result_failures.h"

namespace varnelo {

namespace {

// A file call costs tens of microseconds under Wine whatever its size, and
// a patch of a text or an executable has many short steps: the patch and
// the installed file are read, and the new one written, a window at a time.
constexpr size_t kFileWindowBytes = 1 << 20;

// The raw patch, front to back from its file (the applier asks for a
// block's steps and bytes in pieces).
class PatchFileSource final : public BinaryPatchSource {
 public:
  explicit PatchFileSource(HANDLE file) : file_(file), window_(kFileWindowBytes) {}
  bool Read(std::span<uint8_t> buffer, size_t* count) override {
    if (next_ == filled_) {
      DWORD got = 0;
      if (!::ReadFile(file_, window_.data(), static_cast<DWORD>(window_.size()), &got, nullptr)) {
        return false;
      }
      next_ = 0;
      filled_ = got;
    }
    *count = std::min(buffer.size(), filled_ - next_);
    std::memcpy(buffer.data(), window_.data() + next_, *count);
    next_ += *count;
    return true;
  }

 private:
  HANDLE file_;
  std::vector<uint8_t> window_;
  size_t next_ = 0;
  size_t filled_ = 0;
};

// The installed file, read where the patch's steps say. A patch of an
// edited text has a step every few dozen bytes, each from anywhere in the
// old file (typescript.js: 180,000 reads, of which 100,000 leave a window of
// 64 KiB), so a file within the unpacking's memory budget is held whole,
// read once; a larger one (an executable, whose patch has a few hundred
// steps) is read a window of kOldWindowBytes at a time from where a step
// leaves the window.
constexpr size_t kOldWindowBytes = 64 * 1024;

class InstalledFileReader final : public BinaryPatchOldFile {
 public:
  // `whole`: the file is read into memory at once.
  InstalledFileReader(HANDLE file, uint64_t size, bool whole)
      : file_(file),
        size_(size),
        window_(whole ? static_cast<size_t>(size) : kOldWindowBytes),
        whole_(whole) {}

  // Reads the whole file when it is to be held; false when it cannot.
  [[nodiscard]] bool Load() { return !whole_ || size_ == 0 || Fill(0); }

  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    size_t done = 0;
    while (done < buffer.size()) {
      const uint64_t position = offset + done;
      if (position < window_start_ || position >= window_start_ + window_size_) {
        if (!Fill(position)) return false;
      }
      const size_t from = static_cast<size_t>(position - window_start_);
      const size_t take = std::min(buffer.size() - done, window_size_ - from);
      std::memcpy(buffer.data() + done, window_.data() + from, take);
      done += take;
    }
    return true;
  }

 private:
  // Reads the window from `position` on: the rest of the file up to the
  // window's size, in reads of at most 16 MiB.
  bool Fill(uint64_t position) {
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(window_.size(), size_ - position));
    if (ask == 0) return false;
    size_t filled = 0;
    while (filled < ask) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(position + filled);
      at.OffsetHigh = static_cast<DWORD>((position + filled) >> 32);
      const DWORD part = static_cast<DWORD>(std::min<size_t>(ask - filled, 1u << 24));
      DWORD got = 0;
      if (!::ReadFile(file_, window_.data() + filled, part, &got, &at) || got == 0) return false;
      filled += got;
    }
    window_start_ = position;
    window_size_ = filled;
    return true;
  }

  HANDLE file_;
  uint64_t size_;
  std::vector<uint8_t> window_;
  bool whole_;
  uint64_t window_start_ = 0;
  size_t window_size_ = 0;
};

// The new file: its MD5 taken as the bytes come, the bytes gathered into a
// window, then hashed (SHA-256) and written a window at a time.
class CheckedFileSink final : public BinaryPatchSink {
 public:
  CheckedFileSink(HANDLE file, std::stop_token stop) : file_(file), stop_(std::move(stop)) {
    MD5Init(md5_);
    pending_.reserve(kFileWindowBytes);
  }
  bool Write(std::span<const uint8_t> bytes) override {
    if (stop_.stop_requested()) return false;
    MD5Update(md5_, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (pending_.size() + bytes.size() > kFileWindowBytes && !Flush()) return false;
    if (bytes.size() >= kFileWindowBytes) return WriteOut(bytes);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
  }
  // Writes what is gathered; false when the file cannot take it.
  [[nodiscard]] bool Flush() {
    const bool written = WriteOut(pending_);
    pending_.clear();
    return written;
  }
  Md5Digest Md5() {
    Md5Digest digest;
    MD5Final(md5_, digest);
    return digest;
  }
  std::optional<Sha256Digest> Sha256() { return sha256_.Finish(); }
  DWORD write_error() const { return write_error_; }

 private:
  // Hashes and writes `bytes` (the system's hash, too, is called a window
  // at a time).
  bool WriteOut(std::span<const uint8_t> bytes) {
    if (!bytes.empty() && !sha256_.Add(bytes.data(), bytes.size())) return false;
    while (!bytes.empty()) {
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file_, bytes.data(), ask, &written, nullptr) || written == 0) {
        write_error_ = ::GetLastError();
        if (write_error_ == 0) write_error_ = ERROR_WRITE_FAULT;
        return false;
      }
      bytes = bytes.subspan(written);
    }
    return true;
  }

  HANDLE file_;
  std::stop_token stop_;
  Md5Context md5_;
  Sha256Hasher sha256_;
  std::vector<uint8_t> pending_;
  DWORD write_error_ = 0;
};

UniqueFile OpenForReading(const std::wstring& path, DWORD flags) {
  return UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr));
}

// Fills `result`; its file is set before anything is written there.
void PatchAndCheck(const ListEntry& entry, const FetchedResource& patch_archive,
                   const PatchBase& base, size_t index, const EntryPlacerSettings& settings,
                   const std::wstring& raw_patch, UnpackedEntry& result) {
  const std::wstring target = settings.install_folder + entry.relative_path;
  const auto patch_failed = [&](RunFailure failure) {
    result.failure = std::move(failure);
    result.retry_with_archive = true;
  };

  // The file the patch is applied to, held open from here on: it must be
  // the one the patch was made from, as its check knew it.
  const UniqueFile old = OpenForReading(target, FILE_FLAG_RANDOM_ACCESS);
  const PatchBaseVerdict verdict =
      JudgePatchBase(base, old ? StampOfHandle(old.get()) : std::nullopt);
  if (verdict != PatchBaseVerdict::kFits) {
    return patch_failed(Failure(RunError::kUnpack, entry.relative_path,
                                L"not the patch's base: " + AsciiToWide(to_string(verdict))));
  }

  const UnpackResult unpack =
      UnpackFetchedArchive(patch_archive, AsciiToWide(kPatchItemName), raw_patch, settings);
  if (std::optional<RunFailure> failure =
          UnpackFailure(unpack, entry.relative_path, raw_patch, settings.library_folder)) {
    if (failure->error == RunError::kCancelled) {
      result.failure = std::move(failure);
    } else {
      patch_failed(std::move(*failure));
    }
    return;
  }

  const UniqueFile patch = OpenForReading(raw_patch, FILE_FLAG_SEQUENTIAL_SCAN);
  LARGE_INTEGER old_size{};
  if (!patch || !::GetFileSizeEx(old.get(), &old_size)) {
    return patch_failed(Failure(RunError::kUnpack, entry.relative_path));
  }
  PatchFileSource source(patch.get());
  BinaryPatchHeader header;
  if (ReadBinaryPatchHeader(source, kMaxBinaryPatchFileSize, &header) != BinaryPatchError::kNone) {
    return patch_failed(Failure(RunError::kUnpack, entry.relative_path));
  }
  if (const std::optional<uint64_t> free = FreeDiskBytes(FolderOfPath(target));
      free && (*free < settings.disk_reserve || *free - settings.disk_reserve < header.new_size)) {
    result.failure = Failure(RunError::kDiskReserve, entry.relative_path);
    return;
  }

  result.file = MadeFilePathFor(target, index, settings);
  {
    const UniqueFile out(::CreateFileW(result.file.c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out) {
      result.failure = Failure(RunError::kLocalFile, result.file, {}, ::GetLastError());
      return;
    }
    // The old file is held whole when the unpackings' budget can lend it
    // (the other unpacking waits meanwhile).
    const uint64_t old_bytes = static_cast<uint64_t>(old_size.QuadPart);
    const bool whole =
        settings.memory_budget != nullptr && old_bytes <= settings.memory_budget->capacity();
    const MemoryLoan old_memory = whole ? settings.memory_budget->Lend(old_bytes) : MemoryLoan();
    InstalledFileReader old_file(old.get(), old_bytes, whole);
    if (!old_file.Load()) return patch_failed(Failure(RunError::kUnpack, entry.relative_path));
    CheckedFileSink sink(out.get(), settings.stop);
    BinaryPatchError applied = ApplyBinaryPatchSteps(header, source, old_file, sink);
    if (applied == BinaryPatchError::kNone && !sink.Flush())
      applied = BinaryPatchError::kWriteFailed;
    if (settings.stop.stop_requested()) {
      result.failure = Failure(RunError::kCancelled);
      return;
    }
    if (applied == BinaryPatchError::kWriteFailed && sink.write_error() != 0) {
      result.failure = Failure(RunError::kLocalFile, result.file, {}, sink.write_error());
      return;
    }
    if (applied != BinaryPatchError::kNone) {
      return patch_failed(Failure(RunError::kUnpack, entry.relative_path));
    }
    const std::optional<Sha256Digest> sha256 = sink.Sha256();
    if (!sha256 || *sha256 != header.new_sha256 ||
        AsciiToWide(HexText(sink.Md5())) != entry.expected_md5) {
      return patch_failed(Failure(RunError::kDigestMismatch, entry.relative_path));
    }
  }
  if ((result.failure = SettleStagedFile(result.file, settings))) return;
  result.stamp = StampOfPath(result.file);
}

}  // namespace

UnpackedEntry PatchAndCheckEntry(const ListEntry& entry, const FetchedResource& patch_archive,
                                 const PatchBase& base, size_t index,
                                 const EntryPlacerSettings& settings) noexcept {
  UnpackedEntry result;
  std::wstring raw_patch;
  try {
    raw_patch = settings.work_folder + L"patch-" + std::to_wstring(index) + L".raw";
    PatchAndCheck(entry, patch_archive, base, index, settings, raw_patch, result);
  } catch (...) {
    // Only memory can run out here.
    result.failure =
        Failure(RunError::kUnexpected, entry.relative_path, {}, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!raw_patch.empty()) ::DeleteFileW(raw_patch.c_str());
  if (!patch_archive.in_memory && !patch_archive.path.empty()) {
    ::DeleteFileW(patch_archive.path.c_str());
  }
  if (result.failure && !result.file.empty()) ::DeleteFileW(result.file.c_str());
  return result;
}

}  // namespace varnelo
