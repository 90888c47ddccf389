// The fetch of one batch of pack items (pack_plan.h) into the archives of
// the entries they make: held in memory or written to the working folder,
// each item checked by its SHA-256 before its entries get it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_budget.h"
#include "transport/resilient_fetch.h"
#include "update/fetching/batch_target.h"
#include "update/fetching/pack_plan.h"

namespace varnelo {

// Fetches `batch` from the pack `pack_remote_name` with range requests
// (retried while a failure may pass and each try brings something) into
// `targets`, one per entry of the batch's pieces. A target left with
// `fetched` false (its item damaged, or not delivered) has nothing kept: the
// caller fetches the entry's own archive instead. Each target whose item
// came whole and checked goes to `on_fetched` at once, while the rest of the
// batch still comes (it may move the archive away). As a piece begins, each
// of its targets asks `lend_memory` for the piece's size: the piece is held
// in memory when it got that much (its memory), in the target's file
// otherwise. `events` hears the
// batch's bytes against its total.
BatchOutcome FetchPackBatch(ResilientFetcher& fetcher, std::string_view pack_remote_name,
                            const PackBatch& batch, std::vector<BatchTarget>& targets,
                            const FetchLimits& limits, FetchEvents* events,
                            const std::function<void(BatchTarget&)>& on_fetched,
                            const std::function<MemoryLoan(uint64_t)>& lend_memory);

}  // namespace varnelo
