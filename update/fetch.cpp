/*
 * Streams one repository resource into a local file and ends the transfer at the first bound it
 * breaks. Fetch creates the file, then hands HttpClient::Get two callbacks into a BoundedWriter:
 * one judges the announced length, the other checks and writes each piece. A callback that returns
 * false has already stored its reason in the writer, which Fetch reads once Get returns. The file
 * is then closed, and deleted unless the result is ok.
 */
#include "update/fetch.h"

#include <windows.h>

#include <chrono>
#include <optional>

#include "common/repository_contract.h"
#include "platform/file_system.h"

namespace varnelo {
namespace {

// The free space is asked again after every this many bytes.
constexpr uint64_t kFreeSpaceCheckInterval = 8ull << 20;

// Writes the body into the local file within the fetch's bounds. The first
// bound broken stops the transfer and is remembered as the fetch's failure.
class BoundedWriter {
 public:
  BoundedWriter(FileStream& file, const std::wstring& folder, const FetchLimits& limits)
      : file_(file), folder_(folder), limits_(limits), window_start_(Clock::now()) {}

  bool OnHead(std::optional<uint64_t> content_length) {
    // With no announced length there is nothing to judge yet; Write applies the bounds as the data
    // comes.
    if (!content_length) return true;
    if (*content_length > limits_.max_bytes) return Stop(FetchError::kTooLarge);
    return HasRoomFor(*content_length);
  }

  bool Write(std::string_view data) {
    if (limits_.stop.stop_requested()) return Stop(FetchError::kCancelled);
    if (written_ + data.size() > limits_.max_bytes) return Stop(FetchError::kTooLarge);
    // The mark starts at zero, so the first piece to get here asks. If that piece has 4096 bytes,
    // the next check comes at 4096 + 8388608 = 8392704.
    if (written_ + data.size() >= next_space_check_) {
      if (!HasRoomFor(data.size())) return false;
      next_space_check_ = written_ + data.size() + kFreeSpaceCheckInterval;
    }
    if (const DWORD error = file_.Write(data.data(), data.size()); error != 0) {
      return Stop(FetchError::kLocalFile, error);
    }
    written_ += data.size();
    return KeepsPace();
  }

  FetchError stopped_for() const { return stopped_for_; }
  uint32_t system_error() const { return system_error_; }

 private:
  using Clock = std::chrono::steady_clock;

  bool Stop(FetchError error, uint32_t system_error = 0) {
    stopped_for_ = error;
    system_error_ = system_error;
    return false;
  }

  bool HasRoomFor(uint64_t bytes) {
    const std::optional<uint64_t> free = FreeDiskBytes(folder_);
    // The reserve is compared first because the unsigned subtraction would wrap below it. With 70
    // MiB free and a 64 MiB reserve, 6 MiB still pass. An unknown free space stops nothing.
    if (free && (*free < limits_.disk_reserve || *free - limits_.disk_reserve < bytes)) {
      return Stop(FetchError::kDiskReserve);
    }
    return true;
  }

  // Over each window of slow_window_ms, the bytes that came must reach the
  // floor; a server that sends a byte now and then cannot hold the run.
  bool KeepsPace() {
    const auto now = Clock::now();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_).count();
    if (elapsed < static_cast<long long>(limits_.slow_window_ms)) return true;
    // The floor grows with the window's real length: at the defaults, 60000 ms ask for 61440 bytes
    // and 90000 ms for 92160.
    const uint64_t floor =
        limits_.slow_floor_bytes_per_second * static_cast<uint64_t>(elapsed) / 1000;
    if (written_ - window_bytes_ < floor) return Stop(FetchError::kTooSlow);
    window_start_ = now;
    window_bytes_ = written_;
    return true;
  }

  FileStream& file_;
  const std::wstring& folder_;
  const FetchLimits& limits_;
  uint64_t written_ = 0;
  uint64_t next_space_check_ = 0;
  Clock::time_point window_start_;
  uint64_t window_bytes_ = 0;
  FetchError stopped_for_ = FetchError::kNone;
  uint32_t system_error_ = 0;
};

}  // namespace

FetchResult Fetch(HttpClient& client, std::string_view remote_name, const std::wstring& local_path,
                  const FetchLimits& limits) {
  FetchResult result;
  FileStream file;
  if (const DWORD error = FileStream::Create(local_path, file); error != 0) {
    result.error = FetchError::kLocalFile;
    result.system_error = error;
    return result;
  }
  const std::wstring folder = FolderOfPath(local_path);
  BoundedWriter writer(file, folder, limits);
  std::string target(contract::kRepositoryBasePath);
  target += remote_name;
  TransferFailure transfer = client.Get(
      target, [&](std::string_view data) { return writer.Write(data); },
      [&](std::optional<uint64_t> length) { return writer.OnHead(length); });
  // The writer's reason goes before the transfer's, so a broken bound is reported as itself and
  // not as a failed transfer.
  if (writer.stopped_for() != FetchError::kNone) {
    result.error = writer.stopped_for();
    result.system_error = writer.system_error();
  } else if (!transfer.ok()) {
    result.error = FetchError::kTransfer;
    result.transfer = std::move(transfer);
  }
  // Closed before the delete: the file is shared with nobody, so DeleteFileW would fail while it
  // is open.
  file.Close();
  if (!result.ok()) ::DeleteFileW(local_path.c_str());
  return result;
}

}  // namespace varnelo
