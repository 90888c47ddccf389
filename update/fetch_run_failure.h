// A fetch's result (transport/fetch.h) as the run's failure, and the system
// errors the fetch side's own failures carry. Platform-free: the fetch side's
// threads map their failures here whatever fetches for them.
#pragma once

#include <cstdint>
#include <string>

#include "transport/fetch.h"
#include "update/update_observer.h"

namespace varnelo {

// The Windows error a failure carries when memory ran out
// (ERROR_NOT_ENOUGH_MEMORY), as RunFailure::system_error says it.
inline constexpr uint32_t kNotEnoughMemoryError = 8;

// A fetch that did not work: `relative_path` names the resource, `local_path`
// the file it was to go to.
[[nodiscard]] RunFailure FetchFailure(const FetchResult& result, const std::wstring& relative_path,
                                      const std::wstring& local_path);

}  // namespace varnelo
