#include "update/fetching/pack_batch_fetch.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>

#include "platform/crypto/cng.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "ranges/pack_range_fetch.h"
#include "transport/body_store.h"

namespace varnelo {

namespace {

// One piece on its way: its bytes so far go to every target that shares it.
struct PieceState {
  const BatchPiece* piece = nullptr;
  std::vector<BatchTarget*> targets;
  std::vector<UniqueFile> files;  // of targets not held in memory, while it comes
  std::unique_ptr<Sha256Hasher> hasher;
  uint64_t received = 0;
  bool complete = false;  // came whole and checked
};

class BatchSink final : public RangeSink {
 public:
  BatchSink(std::vector<PieceState>& pieces, const std::vector<RequestRange>& ranges,
            const std::vector<size_t>& first_piece, FetchEvents* events, uint64_t total,
            uint64_t delivered, const std::function<void(BatchTarget&)>& on_fetched,
            const std::function<MemoryLoan(uint64_t)>& lend_memory)
      : pieces_(pieces),
        ranges_(ranges),
        cursor_(first_piece),
        events_(events),
        total_(total),
        delivered_(delivered),
        on_fetched_(on_fetched),
        lend_memory_(lend_memory) {}

  bool OnRangeBytes(size_t range, uint64_t offset, std::string_view bytes) override {
    if (range >= ranges_.size()) return false;
    uint64_t at = ranges_[range].first + offset;
    const uint64_t end = at + bytes.size();
    size_t& p = cursor_[range];
    while (at < end && p < pieces_.size()) {
      PieceState& state = pieces_[p];
      const uint64_t piece_first = state.piece->item.offset;
      const uint64_t piece_end = piece_first + state.piece->item.size;
      if (piece_first >= ranges_[range].first + ranges_[range].size) break;  // the next range's
      if (at >= piece_end) {
        ++p;
        continue;
      }
      if (at < piece_first) {  // bytes between pieces, dropped
        at = std::min(end, piece_first);
        continue;
      }
      // Bytes an earlier try brought (a range may span them to reach what
      // lies beyond): dropped too.
      const uint64_t next_wanted = piece_first + state.received;
      if (at < next_wanted) {
        at = std::min(end, next_wanted);
        if (at == piece_end) ++p;
        continue;
      }
      if (at > next_wanted) return false;  // a hole: never happens, bytes come in order
      const uint64_t until = std::min(end, piece_end);
      if (!Take(state, bytes.substr(static_cast<size_t>(at - (end - bytes.size())),
                                    static_cast<size_t>(until - at)))) {
        return false;
      }
      at = until;
      if (at == piece_end) ++p;
    }
    if (events_) {
      delivered_ += bytes.size();
      events_->OnFetchProgress(std::min(delivered_, total_), total_);
    }
    return true;
  }

  DWORD write_error() const { return write_error_; }
  uint64_t delivered() const { return delivered_; }

 private:
  bool Take(PieceState& state, std::string_view bytes) {
    if (state.received == 0 && !Begin(state)) return false;
    if (!state.hasher || !state.hasher->Add(bytes.data(), bytes.size())) return false;
    for (size_t t = 0; t < state.targets.size(); ++t) {
      BatchTarget& target = *state.targets[t];
      if (target.archive.in_memory) {
        target.archive.bytes.append(bytes);
        continue;
      }
      DWORD written = 0;
      if (!::WriteFile(state.files[t].get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                       &written, nullptr) ||
          written != bytes.size()) {
        write_error_ = ::GetLastError();
        return false;
      }
    }
    state.received += bytes.size();
    if (state.received == state.piece->item.size) Finish(state);
    return true;
  }

  // Opens the piece's places: memory, or files of the working folder.
  bool Begin(PieceState& state) {
    state.hasher = std::make_unique<Sha256Hasher>();
    state.files.clear();
    for (BatchTarget* target : state.targets) {
      const uint64_t size = state.piece->item.size;
      // A loan is either empty or the piece's whole size.
      if (target->memory.bytes() < size) target->memory = lend_memory_(size);
      target->archive.in_memory = size <= target->memory.bytes();
      target->archive.bytes.clear();
      UniqueFile file;
      if (!target->archive.in_memory) {
        file.reset(::CreateFileW(target->archive.path.c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file) {
          write_error_ = ::GetLastError();
          return false;
        }
      } else {
        target->archive.bytes.reserve(static_cast<size_t>(state.piece->item.size));
      }
      state.files.push_back(std::move(file));
    }
    return true;
  }

  void Finish(PieceState& state) {
    state.files.clear();  // closed: complete
    const std::optional<Sha256Digest> digest = state.hasher->Finish();
    state.hasher.reset();
    state.complete = digest && *digest == state.piece->item.sha256;
    for (BatchTarget* target : state.targets) {
      if (!state.complete) {
        DiscardFetchedResource(target->archive);
        continue;
      }
      target->fetched = true;
      on_fetched_(*target);
    }
  }

  std::vector<PieceState>& pieces_;
  const std::vector<RequestRange>& ranges_;
  std::vector<size_t> cursor_;  // per range: its first piece not yet complete
  FetchEvents* events_;
  uint64_t total_;
  uint64_t delivered_;
  const std::function<void(BatchTarget&)>& on_fetched_;
  const std::function<MemoryLoan(uint64_t)>& lend_memory_;
  DWORD write_error_ = 0;
};

}  // namespace

BatchOutcome FetchPackBatch(ResilientFetcher& fetcher, std::string_view pack_remote_name,
                            const PackBatch& batch, std::vector<BatchTarget>& targets,
                            const FetchLimits& limits, FetchEvents* events,
                            const std::function<void(BatchTarget&)>& on_fetched,
                            const std::function<MemoryLoan(uint64_t)>& lend_memory) {
  BatchOutcome outcome;
  std::map<size_t, BatchTarget*> by_entry;
  for (BatchTarget& target : targets) by_entry[target.entry] = &target;
  std::vector<PieceState> pieces(batch.pieces.size());
  uint64_t file_bytes = 0;
  for (size_t i = 0; i < batch.pieces.size(); ++i) {
    pieces[i].piece = &batch.pieces[i];
    for (size_t entry : batch.pieces[i].entries) {
      BatchTarget* target = by_entry.at(entry);
      pieces[i].targets.push_back(target);
      // Before the pieces come it is not known which go to files: all may.
      file_bytes += batch.pieces[i].item.size;
    }
  }
  if (file_bytes > 0 && !targets.empty()) {
    const std::optional<uint64_t> free = FreeDiskBytes(FolderOfPath(targets.front().archive.path));
    if (free && (*free < limits.disk_reserve || *free - limits.disk_reserve < file_bytes)) {
      FetchResult full;
      full.error = FetchError::kDiskReserve;
      outcome.failure = full;
      return outcome;
    }
  }

  // Each try asks for what is still missing: a piece cut short continues
  // where it stopped (its bytes and digest so far kept), one that came
  // damaged is not asked again.
  std::vector<size_t> wanted;  // pieces of the current try
  std::vector<RequestRange> ranges;
  std::vector<size_t> first_piece;
  std::unique_ptr<BatchSink> sink;
  DWORD write_error = 0;
  uint64_t delivered = 0;
  const auto next_try = [&]() -> std::vector<ByteRange> {
    if (sink) {
      write_error = std::max<DWORD>(write_error, sink->write_error());
      delivered = sink->delivered();
    }
    if (write_error != 0) return {};  // a full or failing disk: no further try
    std::vector<BatchPiece> missing;
    wanted.clear();
    for (size_t i = 0; i < pieces.size(); ++i) {
      PieceState& state = pieces[i];
      // Complete, or come whole and damaged: not asked again.
      if (state.received == state.piece->item.size) continue;
      wanted.push_back(i);
      BatchPiece rest = *state.piece;
      rest.item.offset += state.received;
      rest.item.size -= state.received;
      missing.push_back(std::move(rest));
    }
    ranges = MergePieces(missing);
    // Each range begins with what a missing piece still lacks, and both are
    // by offset.
    first_piece.assign(ranges.size(), 0);
    for (size_t k = 0, r = 0; k < missing.size() && r < ranges.size(); ++k) {
      if (missing[k].item.offset == ranges[r].first) first_piece[r++] = wanted[k];
    }
    sink = std::make_unique<BatchSink>(pieces, ranges, first_piece, events, batch.bytes, delivered,
                                       on_fetched, lend_memory);
    std::vector<ByteRange> asked;
    for (const RequestRange& range : ranges) asked.push_back({range.first, range.size});
    return asked;
  };
  const RangeFetchResult fetched = FetchPackRanges(
      fetcher, pack_remote_name, next_try, [&]() -> RangeSink& { return *sink; }, limits);
  if (sink) write_error = std::max<DWORD>(write_error, sink->write_error());

  outcome.ranges_refused = fetched.answer == RangeAnswer::kWholeResource;
  // A local file that failed stopped the transfer from the sink, which the
  // fetch tells as cancelled: the file's error is the one to say.
  if (write_error != 0) {
    FetchResult local;
    local.error = FetchError::kLocalFile;
    local.system_error = write_error;
    outcome.failure = local;
  } else if (fetched.fetch.error == FetchError::kCancelled) {
    outcome.failure = fetched.fetch;
  }
  for (PieceState& state : pieces) {
    if (state.complete) continue;
    state.files.clear();
    for (BatchTarget* target : state.targets) DiscardFetchedResource(target->archive);
  }
  return outcome;
}

}  // namespace varnelo
