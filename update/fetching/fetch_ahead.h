// How far the fetch side may run ahead of the entry the run takes next: its
// connections, the entries and bytes it may hold, and when it may claim more.
// Pure functions of the bounds and the counts, so that the fetch threads
// (entry_handoff.h) keep no rule of their own. Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnelo {

// Connections a run fetches archives over when the build says nothing else:
// as many as a browser opens to one host.
inline constexpr size_t kDefaultFetchConnections = 6;
inline constexpr size_t kMaxFetchConnections = 16;

// What the fetch side may hold ahead of the entry the run takes next.
struct FetchAhead {
  // Kept-alive connections, each fetching one archive at a time. 1: one
  // archive after the other, one ahead of the run.
  size_t connections = kDefaultFetchConnections;
  // Entries requested or fetched and not yet taken by the run; 0: one with a
  // single connection, twice the connections otherwise (so that the others
  // go on while one archive is slow to come).
  size_t max_entries = 0;
  // No further archive is requested while the archives fetched ahead (and the
  // bytes of those still coming) reach this.
  uint64_t max_bytes = 64ull << 20;
  // Archives up to max_archive_in_memory bytes are held in memory while
  // these held together stay within memory_bytes; the others go to files.
  // Small: most archives of a product are tens of KiB, and what is lent here
  // adds to the unpackers' dictionaries at the run's peak.
  uint64_t memory_bytes = 4ull << 20;
  uint64_t max_archive_in_memory = 2ull << 20;
};

// The connections the fetch side opens: `ahead.connections` within 1 and
// kMaxFetchConnections; with packs, a batch takes a connection, so the
// batches in flight and one for the batch the run waits on are all it needs
// (a thread costs about 1 MiB of working set under Wine).
[[nodiscard]] size_t FetchConnectionCount(const FetchAhead& ahead, bool with_packs);

// Entries claimed and not yet taken that the fetch side may hold (without
// packs): `ahead.max_entries`, or by default one with a single connection
// and twice the connections otherwise.
[[nodiscard]] size_t MaxEntriesAhead(const FetchAhead& ahead, size_t connection_count);

// Whether one more entry may be claimed (without packs) while `entries_ahead`
// are claimed and not taken, and their archives hold `bytes_ahead`.
[[nodiscard]] bool RoomForEntry(const FetchAhead& ahead, size_t max_entries_ahead,
                                size_t entries_ahead, uint64_t bytes_ahead);

// Whether the next batch, whose smallest entry is `batch_first_entry`, may
// be claimed: always when it holds the run's next entry `next_take` or one
// before it (the run waits on it), otherwise while the bytes ahead stay
// below `ahead.max_bytes` and fewer than kPackBatchesInFlight batches are
// in flight.
[[nodiscard]] bool BatchMayStart(const FetchAhead& ahead, size_t batch_first_entry,
                                 size_t next_take, uint64_t bytes_ahead,
                                 size_t batches_in_flight);

}  // namespace varnelo
