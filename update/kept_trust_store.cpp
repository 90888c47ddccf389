/*
 * Reads, writes and removes the trust record in its two places, a file and a registry value under
 * HKEY_CURRENT_USER. Reading judges each place separately and leaves weighing them against each
 * other to the caller. Writing formats the record once and stores the same text in the file first,
 * then in the registry. An empty registry key in the location turns the second place off for all
 * three operations.
 */
#include "update/kept_trust_store.h"

#include <windows.h>

#include <string_view>

#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

KeptTrustPlace ReadFilePlace(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Only a record that is surely not there is missing.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return {KeptTrustPlace::State::kDamaged, {}};
  }
  std::string text;
  // A folder of that name is something in the record's place, so it counts as damaged, not
  // missing.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ReadWholeFile(path, kMaxKeptTrustBytes, text) != 0) {
    return {KeptTrustPlace::State::kDamaged, {}};
  }
  return KeptTrustPlaceOfText(text);
}

KeptTrustPlace ReadRegistryPlace(const KeptTrustLocation& location) {
  if (location.registry_key.empty()) return {};
  HKEY raw = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, location.registry_key.c_str(), 0,
                                   KEY_QUERY_VALUE, &raw);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return {KeptTrustPlace::State::kDamaged, {}};
  const UniqueRegistryKey key(raw);
  DWORD type = 0;
  DWORD size = 0;
  status = ::RegQueryValueExW(key.get(), location.registry_value.c_str(), nullptr, &type, nullptr,
                              &size);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  // The size is in bytes: with the two-byte wchar_t of Windows the limit is 4096 * 2 = 8192, and
  // an odd size cannot be whole characters.
  if (status != ERROR_SUCCESS || type != REG_SZ || size > kMaxKeptTrustBytes * sizeof(wchar_t) ||
      size % sizeof(wchar_t) != 0) {
    return {KeptTrustPlace::State::kDamaged, {}};
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  // The value may have changed since its size was asked: a longer one fails here, another type is
  // refused below, and a shorter one is cut to its new size by the resize.
  status = ::RegQueryValueExW(key.get(), location.registry_value.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(value.data()), &size);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {KeptTrustPlace::State::kDamaged, {}};
  value.resize(size / sizeof(wchar_t));
  return KeptTrustPlaceOfRegistryValue(value);
}

DWORD WriteRegistryPlace(const KeptTrustLocation& location, const std::string& text) {
  HKEY raw = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, location.registry_key.c_str(), 0, nullptr,
                                     0, KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  const UniqueRegistryKey key(raw);
  const std::wstring value = AsciiToWide(text);
  // REG_SZ data has to include the terminating null in its byte count: 10 characters are stored as
  // 22 bytes.
  status = ::RegSetValueExW(key.get(), location.registry_value.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  // Windows writes the registry to disk lazily; this record must survive a
  // power cut that follows.
  return static_cast<DWORD>(::RegFlushKey(key.get()));
}

}  // namespace

std::array<KeptTrustPlace, 2> ReadKeptTrustPlaces(const KeptTrustLocation& location) {
  std::array<KeptTrustPlace, 2> places;
  places[kKeptTrustFilePlace] = ReadFilePlace(location.file);
  places[kKeptTrustRegistryPlace] = ReadRegistryPlace(location);
  return places;
}

uint32_t WriteKeptTrust(const KeptTrustLocation& location, const KeptTrust& trust,
                        size_t& failed_place) {
  const std::string text = FormatKeptTrust(trust);
  failed_place = kKeptTrustFilePlace;
  // When the file fails, the registry copy is left as it was. failed_place is set ahead of each
  // step, so it means something only when an error is returned.
  if (const DWORD error = ReplaceFileContent(location.file, text); error != 0) return error;
  if (location.registry_key.empty()) return 0;
  failed_place = kKeptTrustRegistryPlace;
  return WriteRegistryPlace(location, text);
}

uint32_t RemoveKeptTrustCopy(const KeptTrustLocation& location) {
  if (location.registry_key.empty()) return 0;
  HKEY raw = nullptr;
  LSTATUS status =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, location.registry_key.c_str(), 0, KEY_SET_VALUE, &raw);
  if (status == ERROR_FILE_NOT_FOUND) return 0;
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  const UniqueRegistryKey key(raw);
  // Only the value goes; the key stays, as it may hold the values of other install folders.
  status = ::RegDeleteValueW(key.get(), location.registry_value.c_str());
  return status == ERROR_FILE_NOT_FOUND ? 0 : static_cast<DWORD>(status);
}

}  // namespace varnelo
