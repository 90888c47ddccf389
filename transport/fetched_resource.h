// A resource as a fetch into memory or a file (fetch.h's FetchResource) leaves
// it: a small one held in memory, a larger one in a file of the working
// folder. It carries whatever the run fetched so: an entry's archive or
// patch, the list's timestamp, the pack index.
#pragma once

#include <string>

namespace varnelo {

struct FetchedResource {
  // The resource's file, when it is not held in memory.
  std::wstring path;
  // The resource's bytes, when it is.
  std::string bytes;
  bool in_memory = false;
};

}  // namespace varnelo
