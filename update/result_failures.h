// The one place where the results of the layers below the run become the
// run's failures: a fetch (transport/fetch.h, in fetch_run_failure.h), an unpacking
// (archives/unpack_archive.h), the system's cryptography and a thread's start
// each map, kind by kind, onto a RunFailure, which the installer words for the
// user (installer/run_failures.h); the list reader's problems map in
// list_policy.h.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "archives/unpack_archive.h"
#include "platform/crypto/cng.h"
#include "transport/fetch.h"
#include "update/fetch_run_failure.h"
#include "update/update_observer.h"

namespace varnelo {

// An unpacking that did not work (nullopt for one that did): `relative_path`
// names the entry, `unpacked` the file it was written to, `library_folder`
// where the run's 7z.dll is.
[[nodiscard]] std::optional<RunFailure> UnpackFailure(const UnpackResult& unpack,
                                                      const std::wstring& relative_path,
                                                      const std::wstring& unpacked,
                                                      const std::wstring& library_folder);

// The system's cryptography that could not be used (platform/crypto/cng.h): no
// digest or signature can be checked, whatever the repository serves.
[[nodiscard]] RunFailure CryptoFailure(const CngFailure& failure);

// A helper thread that could not be started (what std::thread threw): the
// system's error where the C++ library's code stands for one.
[[nodiscard]] RunFailure ThreadStartFailure(const std::system_error& error);

}  // namespace varnelo
