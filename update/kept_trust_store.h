// Where an installation keeps what its keyed runs accepted (list_trust.h's
// KeptTrust): the working folder's log\files.trust, and a copy under the
// current user's registry key of the product, which a cleaner of log\ (or a
// user emptying it) does not reach. A run reads both and holds to the
// stronger; it writes both, durably, before it places anything.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "common/windows_case.h"
#include "format/list_trust.h"
#include "format/repository_contract.h"
#include "platform/win_text.h"

namespace varnelo {

// The registry key (below HKEY_CURRENT_USER) that keeps the copies, one
// value per install folder.
inline constexpr const wchar_t* kKeptTrustRegistryKey = L"Software\\Varnelo\\ListTrust";

// A record longer than this was not written by a run.
inline constexpr size_t kMaxKeptTrustBytes = 4096;

struct KeptTrustLocation {
  std::wstring file;  // <install folder>\log\files.trust
  // Below HKEY_CURRENT_USER; empty: no copy is kept there.
  std::wstring registry_key;
  std::wstring registry_value;  // the install folder, in upper case
};

// The location of `install_folder`'s records (`registry_key` empty: the
// file only).
inline KeptTrustLocation KeptTrustLocationOf(const std::wstring& install_folder,
                                             const std::wstring& registry_key) {
  KeptTrustLocation location;
  location.file = install_folder + AsciiToWide(contract::kWorkFolderName) + L"\\" +
                  AsciiToWide(contract::kKeptTrustName);
  location.registry_key = registry_key;
  // The same folder however its letters are cased.
  location.registry_value = ToWide(WindowsUpperCase(FromWide(install_folder)));
  return location;
}

inline constexpr size_t kKeptTrustFilePlace = 0;
inline constexpr size_t kKeptTrustRegistryPlace = 1;

// Both places as they are: [kKeptTrustFilePlace], [kKeptTrustRegistryPlace].
std::array<KeptTrustPlace, 2> ReadKeptTrustPlaces(const KeptTrustLocation& location);

// How a place is named to the user: the file's path, or the registry
// value's full name.
std::wstring KeptTrustPlaceName(const KeptTrustLocation& location, size_t place);

// Writes `trust` to both places. Returns 0 or the Windows error of the
// first place that failed (its index in `failed_place`).
[[nodiscard]] DWORD WriteKeptTrust(const KeptTrustLocation& location, const KeptTrust& trust,
                                   size_t& failed_place);

// Removes the registry copy of an installation that is uninstalled (the
// file goes with its folder). 0 when it is gone or was never there.
DWORD RemoveKeptTrustCopy(const KeptTrustLocation& location);

}  // namespace varnelo
