#include "update/fetch.h"

#include <windows.h>

#include <chrono>
#include <optional>

#include "common/errors.h"
#include "common/repository_contract.h"
#include "platform/file_system.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// Raised inside the body sink to end the transfer; the client drops the
// connection and passes it on.
struct FetchStop {
  FetchError error;
  uint32_t system_error = 0;
};

// The free space is asked again after every this many bytes.
constexpr uint64_t kFreeSpaceCheckInterval = 8ull << 20;

class BoundedWriter {
 public:
  BoundedWriter(FileStream& file, const std::wstring& folder, const FetchLimits& limits)
      : file_(file), folder_(folder), limits_(limits), window_start_(Clock::now()) {}

  void OnHead(std::optional<uint64_t> content_length) {
    if (!content_length) return;
    if (*content_length > limits_.max_bytes) throw FetchStop{FetchError::kTooLarge};
    CheckRoomFor(*content_length);
  }

  void Write(std::string_view data) {
    if (limits_.cancel != nullptr && *limits_.cancel) throw FetchStop{FetchError::kCancelled};
    if (written_ + data.size() > limits_.max_bytes) throw FetchStop{FetchError::kTooLarge};
    if (written_ + data.size() >= next_space_check_) {
      CheckRoomFor(data.size());
      next_space_check_ = written_ + data.size() + kFreeSpaceCheckInterval;
    }
    if (const DWORD error = file_.Write(data.data(), data.size()); error != 0) {
      throw FetchStop{FetchError::kLocalFile, error};
    }
    written_ += data.size();
    CheckPace();
  }

 private:
  using Clock = std::chrono::steady_clock;

  void CheckRoomFor(uint64_t bytes) const {
    const std::optional<uint64_t> free = FreeDiskBytes(folder_);
    if (free && (*free < limits_.disk_reserve || *free - limits_.disk_reserve < bytes)) {
      throw FetchStop{FetchError::kDiskReserve};
    }
  }

  // Over each window of slow_window_ms, the bytes that came must reach the
  // floor; a server that sends a byte now and then cannot hold the run.
  void CheckPace() {
    const auto now = Clock::now();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_).count();
    if (elapsed < static_cast<long long>(limits_.slow_window_ms)) return;
    const uint64_t floor =
        limits_.slow_floor_bytes_per_second * static_cast<uint64_t>(elapsed) / 1000;
    if (written_ - window_bytes_ < floor) throw FetchStop{FetchError::kTooSlow};
    window_start_ = now;
    window_bytes_ = written_;
  }

  FileStream& file_;
  const std::wstring& folder_;
  const FetchLimits& limits_;
  uint64_t written_ = 0;
  uint64_t next_space_check_ = 0;
  Clock::time_point window_start_;
  uint64_t window_bytes_ = 0;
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
  const std::wstring folder = ExtractFilePath(local_path);
  BoundedWriter writer(file, folder, limits);
  try {
    std::string target(contract::kRepositoryBasePath);
    target += remote_name;
    client.Get(
        target, [&](std::string_view data) { writer.Write(data); },
        [&](std::optional<uint64_t> length) { writer.OnHead(length); });
  } catch (const FetchStop& stop) {
    result.error = stop.error;
    result.system_error = stop.system_error;
  } catch (const Error& e) {
    result.error = FetchError::kTransfer;
    result.detail = ToWide(e.Message());
  }
  file.Close();
  if (!result.ok()) ::DeleteFileW(local_path.c_str());
  return result;
}

}  // namespace varnelo
