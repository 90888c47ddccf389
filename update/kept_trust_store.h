// Where an installation keeps what its keyed runs accepted (list_trust.h's
// KeptTrust): the working folder's log\files.trust, and a copy under the
// current user's registry key of the product, which a cleaner of log\ (or a
// user emptying it) does not reach. A run reads both and holds to the
// stronger; it writes both, durably, before it places anything. The places'
// names and what their content means are platform-free
// (kept_trust_places.cpp); the reading and writing of the file and the
// registry value are the Windows presets' (kept_trust_store.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/windows_case.h"
#include "format/list_trust.h"
#include "format/repository_contract.h"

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
  const auto wide = [](std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); };
  KeptTrustLocation location;
  location.file =
      install_folder + wide(contract::kWorkFolderName) + L"\\" + wide(contract::kKeptTrustName);
  location.registry_key = registry_key;
  // The same folder however its letters are cased.
  const std::u16string upper =
      WindowsUpperCase(std::u16string(install_folder.begin(), install_folder.end()));
  location.registry_value = std::wstring(upper.begin(), upper.end());
  return location;
}

inline constexpr size_t kKeptTrustFilePlace = 0;
inline constexpr size_t kKeptTrustRegistryPlace = 1;

// How a place is named to the user: the file's path, or the registry
// value's full name.
[[nodiscard]] std::wstring KeptTrustPlaceName(const KeptTrustLocation& location, size_t place);

// A place that holds `text`: readable when it is a record, damaged when not.
[[nodiscard]] KeptTrustPlace KeptTrustPlaceOfText(std::string_view text);

// A place whose registry value holds `value` (the REG_SZ data as read, its
// terminating null or none): the record is ASCII, so any other character
// damages it.
[[nodiscard]] KeptTrustPlace KeptTrustPlaceOfRegistryValue(std::wstring_view value);

// Both places as they are: [kKeptTrustFilePlace], [kKeptTrustRegistryPlace].
std::array<KeptTrustPlace, 2> ReadKeptTrustPlaces(const KeptTrustLocation& location);

// Writes `trust` to both places. Returns 0 or the Windows error of the
// first place that failed (its index in `failed_place`).
[[nodiscard]] uint32_t WriteKeptTrust(const KeptTrustLocation& location, const KeptTrust& trust,
                                      size_t& failed_place);

// Removes the registry copy of an installation that is uninstalled (the
// file goes with its folder). 0 when it is gone or was never there.
uint32_t RemoveKeptTrustCopy(const KeptTrustLocation& location);

}  // namespace varnelo
