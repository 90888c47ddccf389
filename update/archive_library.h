// The archive library (7z.dll) that a run unpacks with: present beside the
// program and in the install folder, and the very library the program is
// built for.
#pragma once

#include <optional>
#include <string>

#include "update/fetch.h"
#include "update/resilient_fetch.h"
#include "update/update_observer.h"

namespace varnelo {

// Makes sure that `library_folder` and `install_folder` each hold the 7z.dll
// the program is built for. A copy counts only when its SHA-256 matches;
// otherwise it is fetched (beside the program) or copied (into the install
// folder, which is created for it) to a temporary name, checked, and only
// then renamed into place. Fails with kFetch and its kin, kLibraryMismatch,
// kLocalFile or kWorkFolder.
[[nodiscard]] std::optional<RunFailure> EnsureArchiveLibraries(ResilientFetcher& fetcher,
                                                               const std::wstring& library_folder,
                                                               const std::wstring& install_folder,
                                                               const FetchLimits& limits,
                                                               FetchEvents* events = nullptr);

}  // namespace varnelo
