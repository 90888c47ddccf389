/*
 * Answers, from the bounds and counts passed in, how many connections to open and whether more may
 * be claimed; no state is kept.
 */
#include "update/fetching/fetch_ahead.h"

#include <algorithm>

#include "update/fetching/pack_plan.h"

namespace varnelo {

size_t FetchConnectionCount(const FetchAhead& ahead, bool with_packs) {
  return std::clamp<size_t>(ahead.connections, 1,
                            with_packs ? kPackBatchesInFlight + 1 : kMaxFetchConnections);
}

size_t MaxEntriesAhead(const FetchAhead& ahead, size_t connection_count) {
  if (ahead.max_entries != 0) return ahead.max_entries;
  // The default of 6 connections gives 12 entries.
  return connection_count == 1 ? 1 : 2 * connection_count;
}

bool RoomForEntry(const FetchAhead& ahead, size_t max_entries_ahead, size_t entries_ahead,
                  uint64_t bytes_ahead) {
  // The bytes are tested before the claim, so the entry that crosses max_bytes is still let in.
  return entries_ahead < max_entries_ahead && bytes_ahead < ahead.max_bytes;
}

bool BatchMayStart(const FetchAhead& ahead, size_t batch_first_entry, size_t next_take,
                   uint64_t bytes_ahead, size_t batches_in_flight) {
  return batch_first_entry <= next_take ||
         (bytes_ahead < ahead.max_bytes && batches_in_flight < kPackBatchesInFlight);
}

}  // namespace varnelo
