// What the fetch of one batch of pack items (pack_plan.h) works on and how it
// ends: the places its entries' archives go, and what made it stop.
// Platform-free.
#pragma once

#include <cstddef>
#include <optional>

#include "common/memory_budget.h"
#include "transport/fetch.h"
#include "transport/fetched_resource.h"

namespace varnelo {

// Where one entry of the batch gets its item.
struct BatchTarget {
  size_t entry = 0;
  // Its path is set (used when the item is not held in memory).
  FetchedResource archive;
  // The memory lent to the target's item (see FetchPackBatch); empty until
  // its piece begins.
  MemoryLoan memory;
  // Set when the item came whole and checked; `on_fetched` took it then.
  bool fetched = false;
};

struct [[nodiscard]] BatchOutcome {
  // The server answers a range with the whole pack: the run fetches the
  // rest of its entries from their own archives.
  bool ranges_refused = false;
  // The batch ended for a reason its entries' own archives would share: a
  // stop (kCancelled), a full disk (kDiskReserve), a local file.
  std::optional<FetchResult> failure;
};

}  // namespace varnelo
