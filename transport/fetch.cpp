#include "transport/fetch.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "format/repository_contract.h"
#include "http/http_message.h"
#include "platform/file_system.h"
#include "transport/body_store.h"

namespace varnelo {
namespace {

// The free space is asked again after every this many bytes.
constexpr uint64_t kFreeSpaceCheckInterval = 8ull << 20;

// The validator a range request may continue an answer with: its strong
// ETag, else its Last-Modified, when it says "Accept-Ranges: bytes"; empty
// otherwise.
std::string RangeValidator(const HttpResponseHead& head) {
  bool ranges = false;
  for (std::string_view value : head.Values("Accept-Ranges")) {
    if (EqualsIgnoreCase(value, "bytes")) ranges = true;
  }
  if (!ranges) return {};
  for (std::string_view etag : head.Values("ETag")) {
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') return std::string(etag);
  }
  for (std::string_view date : head.Values("Last-Modified")) return std::string(date);
  return {};
}

// Writes the body into its store within the fetch's bounds. The first bound
// broken stops the transfer and is remembered as the fetch's failure.
class BoundedWriter {
 public:
  BoundedWriter(BodyStore& store, const std::wstring& folder, const FetchLimits& limits,
                uint64_t resume_offset, FetchEvents* events)
      : store_(store),
        folder_(folder),
        limits_(limits),
        resume_offset_(resume_offset),
        events_(events),
        pace_(limits.pace(), TransferPace::Clock::now()) {}

  bool OnHead(const HttpResponseHead& head, std::optional<uint64_t> content_length) {
    head_seen_ = true;
    validator_ = RangeValidator(head);
    if (resume_offset_ > 0) {
      if (head.status == 206) {
        const std::vector<std::string_view> values = head.Values("Content-Range");
        const std::optional<ContentRange> range =
            values.size() == 1 ? ParseContentRange(values.front()) : std::nullopt;
        if (!range || range->first != resume_offset_ || range->last + 1 != range->total) {
          return Stop(FetchError::kBadRange);
        }
        base_ = resume_offset_;
        total_ = range->total;
      } else {
        // The whole body again: what the store held goes.
        if (const uint32_t error = store_.Clear(); error != 0) {
          return Stop(FetchError::kLocalFile, error);
        }
      }
    }
    if (!total_ && content_length) total_ = base_ + *content_length;
    if (events_) events_->OnFetchProgress(base_, total_);
    if (!content_length) return true;
    const uint64_t whole = base_ + *content_length;
    if (whole > limits_.max_bytes) return Stop(FetchError::kTooLarge);
    if (store_.WouldSpill(whole)) return SpillFor(*content_length);
    if (store_.on_file()) return HasRoomFor(*content_length);
    store_.Reserve(whole);
    return true;
  }

  bool Write(std::string_view data) {
    if (limits_.stop.stop_requested()) return Stop(FetchError::kCancelled);
    if (base_ + written_ + data.size() > limits_.max_bytes) return Stop(FetchError::kTooLarge);
    if (store_.WouldSpill(base_ + written_ + data.size())) {
      if (!SpillFor(data.size())) return false;
    } else if (store_.on_file() && written_ + data.size() >= next_space_check_) {
      if (!HasRoomFor(data.size())) return false;
      next_space_check_ = written_ + data.size() + kFreeSpaceCheckInterval;
    }
    if (const uint32_t error = store_.Append(data); error != 0) {
      return Stop(FetchError::kLocalFile, error);
    }
    written_ += data.size();
    if (events_) events_->OnFetchProgress(base_ + written_, total_);
    // A server that sends a byte now and then cannot hold the run.
    return pace_.Keeps(written_, TransferPace::Clock::now()) || Stop(FetchError::kTooSlow);
  }

  FetchError stopped_for() const { return stopped_for_; }
  // Body bytes held: those kept from before, and those written now.
  uint64_t bytes_held() const { return base_ + written_; }
  const std::string& validator() const { return validator_; }
  // Whether an answer of 200-299 came (before it, the store is as it was).
  bool head_seen() const { return head_seen_; }
  uint32_t system_error() const { return system_error_; }

 private:
  bool Stop(FetchError error, uint32_t system_error = 0) {
    stopped_for_ = error;
    system_error_ = system_error;
    return false;
  }

  bool HasRoomFor(uint64_t bytes) {
    const std::optional<uint64_t> free = FreeDiskBytes(folder_);
    if (free && (*free < limits_.disk_reserve || *free - limits_.disk_reserve < bytes)) {
      return Stop(FetchError::kDiskReserve);
    }
    return true;
  }

  // The store leaves memory for its file: what it holds and `incoming`
  // more bytes must fit above the reserve.
  bool SpillFor(uint64_t incoming) {
    if (!HasRoomFor(base_ + written_ + incoming)) return false;
    if (const uint32_t error = store_.Spill(); error != 0) {
      return Stop(FetchError::kLocalFile, error);
    }
    next_space_check_ = written_ + incoming + kFreeSpaceCheckInterval;
    return true;
  }

  BodyStore& store_;
  const std::wstring& folder_;
  const FetchLimits& limits_;
  const uint64_t resume_offset_;
  FetchEvents* const events_;
  uint64_t base_ = 0;  // body bytes the store held before this answer's first
  std::optional<uint64_t> total_;
  std::string validator_;
  bool head_seen_ = false;
  uint64_t written_ = 0;
  uint64_t next_space_check_ = 0;
  TransferPace pace_;
  FetchError stopped_for_ = FetchError::kNone;
  uint32_t system_error_ = 0;
};

// The one fetch: `store` receives the body; `folder` is where its file is
// (or would be), for the volume's free space.
FetchResult FetchInto(HttpClient& client, std::string_view remote_name, BodyStore& store,
                      const std::wstring& folder, const FetchLimits& limits,
                      const ResumePoint* resume, FetchEvents* events) {
  FetchResult result;
  bool resumed = false;
  const uint32_t opened = store.Open(resume ? resume->offset : 0, resumed);
  if (opened != 0) {
    result.error = FetchError::kLocalFile;
    result.system_error = opened;
    return result;
  }
  BoundedWriter writer(store, folder, limits, resumed ? resume->offset : 0, events);
  std::string target(contract::kRepositoryBasePath);
  target += remote_name;
  RangeRequest range;
  if (resumed) range = RangeRequest{resume->offset, resume->validator};
  client.SetStop(limits.stop);
  client.SetPace(limits.pace());
  TransferFailure transfer = client.Get(
      target, [&](std::string_view data) { return writer.Write(data); },
      [&](const HttpResponseHead& head, std::optional<uint64_t> length) {
        return writer.OnHead(head, length);
      },
      resumed ? &range : nullptr);
  if (writer.stopped_for() != FetchError::kNone) {
    result.error = writer.stopped_for();
    result.system_error = writer.system_error();
  } else if (!transfer.ok() && limits.stop.stop_requested()) {
    // The stop ended a wait for the server, before any byte came to stop on.
    result.error = FetchError::kCancelled;
  } else if (!transfer.ok()) {
    result.error = FetchError::kTransfer;
    result.transfer = std::move(transfer);
  }
  store.Close();
  if (result.ok()) return result;
  // A transfer cut after some bytes of an answer that a range request can
  // continue keeps them for the retry; so does a resumed request that failed
  // before its answer came (a 503, a reset).
  if (result.error == FetchError::kTransfer && VerdictFor(result.transfer) == RetryVerdict::kRetry) {
    if (writer.head_seen()) {
      result.bytes_kept = writer.bytes_held();
      result.validator = writer.validator();
    } else if (resumed) {
      result.bytes_kept = resume->offset;
      result.validator = resume->validator;
    }
    if (result.bytes_kept > 0 && !result.validator.empty()) return result;
    result.bytes_kept = 0;
    result.validator.clear();
  }
  store.Discard();
  return result;
}

}  // namespace

FetchResult Fetch(HttpClient& client, std::string_view remote_name, const std::wstring& local_path,
                  const FetchLimits& limits, const ResumePoint* resume, FetchEvents* events) {
  FileBodyStore store(local_path);
  return FetchInto(client, remote_name, store, FolderOfPath(local_path), limits, resume, events);
}

FetchResult FetchResource(HttpClient& client, std::string_view remote_name,
                          FetchedResource& resource, size_t memory_limit,
                          const FetchLimits& limits, const ResumePoint* resume,
                          FetchEvents* events) {
  ResourceBodyStore store(resource, memory_limit);
  return FetchInto(client, remote_name, store, FolderOfPath(resource.path), limits, resume, events);
}

}  // namespace varnelo
