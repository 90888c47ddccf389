// How a run fetches the items it needs from the packs (format/pack_index.h):
// grouped into batches, each one request of a few ranges over one
// connection, so that a fresh install of a thousand files takes a handful of
// requests and an update takes its patches in one or two. Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/pack_index.h"

namespace varnelo {

// Items closer than this in a pack are fetched as one range, the bytes
// between them read and dropped: less than what a part of its own costs in
// a multipart answer and a round trip.
inline constexpr uint64_t kPackMergeGapBytes = 4 * 1024;
// A request names at most this many ranges (servers bound the Range header's
// size; nginx reads request heads of 8 KiB).
inline constexpr size_t kMaxRangesPerRequest = 100;
// Bounds on a batch's bytes: below the lower one the request's round trip
// costs more than a connection of its own saves; the upper one keeps what
// one cut transfer loses small.
inline constexpr uint64_t kMinBatchBytes = 1ull << 20;
inline constexpr uint64_t kMaxBatchBytes = 32ull << 20;

// One entry's item: from the patch pack or the archive pack.
struct NeededItem {
  size_t entry = 0;  // the list entry it makes
  bool from_patch_pack = false;
  PackItem item;
};

// The entries' items that lie in one place of the pack, fetched once for
// all of them (two entries of the same content share it).
struct BatchPiece {
  PackItem item;
  std::vector<size_t> entries;
};

struct PackBatch {
  bool from_patch_pack = false;
  std::vector<BatchPiece> pieces;  // by offset, not overlapping
  uint64_t bytes = 0;              // the pieces' bytes
  size_t first_entry = 0;          // the smallest entry it makes
};

// A run's packs come in about this many batches, of which at most
// kPackBatchesInFlight are fetched at once: the next one begins while the
// one before ends, so no round trip shows between them, and the items come
// nearly in the order the run places them, so that unpacking keeps pace
// with the link and little is left to unpack when the last byte is in.
inline constexpr size_t kPackBatchesPerRun = 8;
inline constexpr size_t kPackBatchesInFlight = 2;

// Groups `needed` into batches of about total / `batch_count` bytes, a
// batch full once it reaches that (so that each pack makes at most
// `batch_count` of them, more only where kMinBatchBytes, kMaxBatchBytes or
// kMaxRangesPerRequest ranges a request call for it), each from one pack,
// ordered by their first entry: the order they are fetched in, so that the
// run's next entry is always in the next batch or an earlier one. Items of one pack that overlap without being the same
// place are not shared: the later one goes to a batch of its own.
[[nodiscard]] std::vector<PackBatch> PlanPackBatches(std::vector<NeededItem> needed,
                                                     size_t batch_count = kPackBatchesPerRun);

// The ranges one request of `pieces` asks for: the pieces' places, neighbours
// closer than `merge_gap` joined into one range. Each range is [first,
// first + size) of the pack.
struct RequestRange {
  uint64_t first = 0;
  uint64_t size = 0;
  friend bool operator==(const RequestRange&, const RequestRange&) = default;
};
[[nodiscard]] std::vector<RequestRange> MergePieces(const std::vector<BatchPiece>& pieces,
                                                    uint64_t merge_gap = kPackMergeGapBytes);

}  // namespace varnelo
