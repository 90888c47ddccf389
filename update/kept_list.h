// The file list a completed run keeps (log\files.msgpack in the install
// folder), read back for what it says about the installation: which files
// belong to the product, and when the list was published.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

enum class KeptListState {
  kRead,
  kMissing,     // no kept list: nothing is installed in that folder
  kUnreadable,  // a kept list that cannot be read or is no list (format/file_list_reader.h)
};

struct KeptList {
  KeptListState state = KeptListState::kMissing;
  // The listed relative paths that stay below the install folder (others are
  // never touched), in list order.
  std::vector<std::wstring> relative_paths;
  // "published" of the list (seconds since 1970), up to kLatestPublishedTime;
  // nullopt otherwise.
  std::optional<int64_t> published;
};

// `install_folder` ends in a backslash.
[[nodiscard]] KeptList ReadKeptList(const std::wstring& install_folder);
// What a kept list's bytes say (kRead or kUnreadable), for a caller that
// has read them already.
[[nodiscard]] KeptList KeptListOf(std::string_view document);

}  // namespace varnelo
