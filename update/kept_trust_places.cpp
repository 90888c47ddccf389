#include "update/kept_trust_store.h"

#include <cstdint>
#include <optional>

namespace varnelo {

std::wstring KeptTrustPlaceName(const KeptTrustLocation& location, size_t place) {
  if (place == kKeptTrustFilePlace) return location.file;
  return L"HKEY_CURRENT_USER\\" + location.registry_key + L"\\" + location.registry_value;
}

KeptTrustPlace KeptTrustPlaceOfText(std::string_view text) {
  KeptTrustPlace place;
  const std::optional<KeptTrust> trust = ParseKeptTrust(text);
  place.state = trust ? KeptTrustPlace::State::kReadable : KeptTrustPlace::State::kDamaged;
  if (trust) place.trust = *trust;
  return place;
}

KeptTrustPlace KeptTrustPlaceOfRegistryValue(std::wstring_view value) {
  // REG_SZ data usually carries its terminating null; one that does not is
  // taken as it is.
  if (!value.empty() && value.back() == L'\0') value.remove_suffix(1);
  std::string text;
  for (const wchar_t c : value) {
    // Compared unsigned: wchar_t is signed where it is 32 bits wide.
    if (static_cast<uint32_t>(c) > 0x7F) return {KeptTrustPlace::State::kDamaged, {}};
    text.push_back(static_cast<char>(c));
  }
  return KeptTrustPlaceOfText(text);
}

}  // namespace varnelo
