// An entry's archive as the fetch side hands it to the unpacking: a small
// one held in memory, a larger one in a file of the working folder.
#pragma once

#include <string>

namespace varnelo {

struct FetchedArchive {
  // The archive's file, when it is not held in memory.
  std::wstring path;
  // The archive's bytes, when it is.
  std::string bytes;
  bool in_memory = false;
};

}  // namespace varnelo
