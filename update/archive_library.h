// The archive library (7z.dll) that a run unpacks with, as a step of the
// run: made present beside the program and in the install folder (fetched or
// copied when a copy is not the one the program is built for), and loaded,
// each failure said as the run's failure.
#pragma once

#include <optional>
#include <string>

#include "archives/configured_library.h"
#include "archives/sevenzip_library.h"
#include "transport/fetch.h"
#include "transport/resilient_fetch.h"
#include "update/update_observer.h"

namespace varnelo {

// Makes sure that `library_folder` and `install_folder` each hold the 7z.dll
// the program is built for. A copy counts only when its SHA-256 matches;
// otherwise it is fetched (beside the program) or copied (into the install
// folder, which is created for it) to a temporary name, checked, and only
// then renamed into place. Fails with kFetch and its kin, kLibraryMismatch,
// kLocalFile or kWorkFolder; first of all with kCryptoUnavailable when the
// system cannot take a SHA-256 (bcrypt.dll missing or broken). On success
// `checked_library` holds the copy in `library_folder`, checked and held
// open so that it cannot change before the run loads it (LoadArchiveLibrary)
// without checking it again.
[[nodiscard]] std::optional<RunFailure> EnsureArchiveLibraries(ResilientFetcher& fetcher,
                                                               const std::wstring& library_folder,
                                                               const std::wstring& install_folder,
                                                               const FetchLimits& limits,
                                                               VerifiedLibraryFile& checked_library,
                                                               FetchEvents* events = nullptr);

// Loads the run's one 7z.dll, that of `library_folder`, into `library`: the
// file `checked` when it is that file's check (EnsureArchiveLibraries),
// otherwise the file checked now. The library stays loaded, and its file
// held, as long as `library` owns it. Fails with kLibraryMismatch naming the
// file when it is missing, not the expected one, or does not load.
[[nodiscard]] std::optional<RunFailure> LoadArchiveLibrary(const std::wstring& library_folder,
                                                           VerifiedLibraryFile checked,
                                                           SevenZipModule& library);

}  // namespace varnelo
