// How a run fetches the items it needs from the packs (format/pack_index.h):
// which item each entry takes, and those items grouped into batches, each
// one request of a few ranges over one connection, so that a fresh install
// of a thousand files takes a handful of requests and an update takes its
// patches in one or two. Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/md5.h"
#include "format/file_state_record.h"
#include "format/pack_index.h"
#include "update/patch_base.h"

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

// What the check of an entry's installed file found.
struct InstalledCheckResult {
  // The file in place has the listed digest: nothing to fetch.
  bool installed = false;
  // The file's digest, where the check learnt it (from the record or a read).
  std::optional<Md5Digest> md5;
  // The file's stamp as the check took it; none for a missing file.
  std::optional<FileStamp> stamp;
};

// What one entry is made from.
enum class EntrySource {
  kInstalled,    // the installed file already is the listed one
  kOwnArchive,   // the entry's own archive (no packs to take it from)
  kArchivePack,  // its archive's item in the archive pack
  kPatchPack,    // a patch from the installed version, an item of the patch pack
};

const char* to_string(EntrySource source);

struct EntryChoice {
  EntrySource source = EntrySource::kOwnArchive;
  // kArchivePack, kPatchPack: the item to fetch.
  std::optional<NeededItem> item;
  // kPatchPack: what the patch starts from and what the check knew of the
  // installed file, for the check before it is applied (patch_base.h).
  std::optional<PatchBase> patch;
};

// The choice for entry `entry` whose check found `check`: nothing when the
// installed file is the listed one; else, with an index, a patch from the
// installed file's known digest to `listed_md5` where the index has one,
// and the entry's archive item otherwise; without an index (null), the
// entry's own archive. `index`, when given, holds a record for `entry`
// (pack_sources.h checks that its archives are the list's entries).
[[nodiscard]] EntryChoice ChooseEntryItem(size_t entry, const InstalledCheckResult& check,
                                          const PackIndex* index, const Md5Digest& listed_md5);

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

// A run's fetch from its packs, planned once every installed file is checked.
struct PackFetchPlan {
  // Per entry, what it is made from.
  std::vector<EntryChoice> choices;
  // The batches of the items to fetch (PlanPackBatches), in the order they
  // are fetched.
  std::vector<PackBatch> batches;
  // Per entry, the batch that brings its item; kNoBatch for an installed one.
  static constexpr size_t kNoBatch = SIZE_MAX;
  std::vector<size_t> batch_of_entry;
};

// The plan for entries whose checks found `checks` (one per entry), with
// `index` and the entries' `listed_md5` (one per entry): each entry's choice
// (ChooseEntryItem), and its items in `batch_count` batches or about.
[[nodiscard]] PackFetchPlan PlanPackFetch(const std::vector<InstalledCheckResult>& checks,
                                          const PackIndex& index,
                                          const std::vector<Md5Digest>& listed_md5,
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
