// Running the maker's jobs (archives, patches) on a few threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace varnelo::publish {

// Runs job(0) .. job(count - 1) in that order of starting on `threads`
// threads (0: one per processor; never more than there are jobs). A job
// fails by throwing; after the first failure no further job starts. Returns
// the failures as "<name(i)>: <what the job said>".
std::vector<std::string> RunJobs(size_t count, unsigned threads,
                                 const std::function<void(size_t)>& job,
                                 const std::function<std::string(size_t)>& name);

}  // namespace varnelo::publish
