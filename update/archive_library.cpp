/*
 * Gets a matching 7z.dll into the program's folder and the install folder, and loads the one in
 * the program's folder. EnsureArchiveLibraries settles the program's copy first, because it is the
 * source for the other one. New copies go through PlaceLibrary, which gives them the real name
 * only after their digest matched. The checked file then passes to LoadArchiveLibrary, which
 * reuses it only when the path is the same.
 */
#include "update/archive_library.h"

#include <windows.h>

#include "format/repository_contract.h"
#include "platform/crypto/cng.h"
#include "platform/crypto/sha256_file.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "update/result_failures.h"

namespace varnelo {
namespace {

// Added to the full target path, so the temporary file lies in the target's folder. The later move
// is then a rename within one volume, which MoveFileExW needs when it is not told that it may
// copy.
constexpr wchar_t kLibraryTempSuffix[] = L".new";

// A file whose digest cannot be taken counts as a mismatch, so a missing copy and a damaged one
// are both replaced.
bool LibraryMatches(const SevenZipLibrary& library) {
  const SystemResult<std::string> digest = Sha256HexOfPath(library.path);
  return digest && SameSha256Hex(*digest, library.expected_sha256_hex);
}

// Puts `temp` in place of `target` once it is the expected library; the
// temporary file never stays.
std::optional<RunFailure> PlaceLibrary(const std::wstring& temp, const SevenZipLibrary& target) {
  if (!LibraryMatches(SevenZipLibrary{temp, target.expected_sha256_hex})) {
    ::DeleteFileW(temp.c_str());
    return Failure(RunError::kLibraryMismatch, target.path);
  }
  if (!::MoveFileExW(temp.c_str(), target.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // Read before the delete, which could overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return Failure(RunError::kLocalFile, target.path, {}, error);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RunFailure> EnsureArchiveLibraries(ResilientFetcher& fetcher,
                                                 const std::wstring& library_folder,
                                                 const std::wstring& install_folder,
                                                 const FetchLimits& limits,
                                                 VerifiedLibraryFile& checked_library,
                                                 FetchEvents* events) {
  // Cleared first, so that a failure return never leaves the caller with the result of an earlier
  // check.
  checked_library = VerifiedLibraryFile();
  // 7z.dll is known by its SHA-256, taken through the system's cryptography:
  // without it no copy would pass, and fetching one would not help.
  if (const std::optional<CngFailure> failure = CngAlgorithmFailure(BCRYPT_SHA256_ALGORITHM)) {
    return CryptoFailure(*failure);
  }
  const SevenZipLibrary local = ConfiguredSevenZipLibrary(library_folder);
  VerifiedLibraryFile checked = VerifiedLibraryFile::Open(local.path, local.expected_sha256_hex);
  if (!checked.verified()) {
    const std::wstring temp = local.path + kLibraryTempSuffix;
    const FetchResult fetched = fetcher.Fetch(contract::kArchiveLibraryName, temp, limits, events);
    if (!fetched.ok()) {
      return FetchFailure(fetched, AsciiToWide(contract::kArchiveLibraryName), temp);
    }
    if (auto failure = PlaceLibrary(temp, local)) return failure;
    // PlaceLibrary checked the file under its temporary name by path; this opens and checks it
    // under its final name, and that open file is what the run keeps.
    checked = VerifiedLibraryFile::Open(local.path, local.expected_sha256_hex);
    if (!checked.verified()) return Failure(RunError::kLibraryMismatch, local.path);
  }

  // The installed program updates with its own copy (in update mode that is
  // the one just checked).
  const SevenZipLibrary installed = ConfiguredSevenZipLibrary(install_folder);
  // When both folders are the same, the path comparison comes first and saves a second hash; it
  // also keeps the file from being copied over itself.
  if (installed.path == local.path || LibraryMatches(installed)) {
    checked_library = std::move(checked);
    return std::nullopt;
  }
  if (const DWORD error = CreateFolderTree(install_folder); error != 0) {
    return Failure(RunError::kWorkFolder, install_folder, {}, error);
  }
  const std::wstring temp = installed.path + kLibraryTempSuffix;
  // FALSE lets the copy overwrite a temporary file left from an earlier run.
  if (!::CopyFileW(local.path.c_str(), temp.c_str(), FALSE)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return Failure(RunError::kLocalFile, installed.path, {}, error);
  }
  // The copy is hashed again here, so a bad one is deleted before it can replace the installed
  // file.
  if (auto failure = PlaceLibrary(temp, installed)) return failure;
  checked_library = std::move(checked);
  return std::nullopt;
}

std::optional<RunFailure> LoadArchiveLibrary(const std::wstring& library_folder,
                                             VerifiedLibraryFile checked,
                                             SevenZipModule& library) {
  const SevenZipLibrary configured = ConfiguredSevenZipLibrary(library_folder);
  // A check made for another path says nothing about this file, so anything but an exact match of
  // the path falls back to loading with a fresh check against the digest.
  library = checked.verified() && checked.path() == configured.path
                ? SevenZipModule::Load(std::move(checked))
                : SevenZipModule::Load(configured.path, configured.expected_sha256_hex);
  if (!library.loaded()) return Failure(RunError::kLibraryMismatch, configured.path);
  return std::nullopt;
}

}  // namespace varnelo
