// The repository host and the maker's key this program is built for (CMake:
// VARNELO_REPOSITORY_HOST, VARNELO_REPOSITORY_MIRRORS, VARNELO_FETCH_CONNECTIONS,
// VARNELO_LIST_PUBLIC_KEY).
#include "installer/repository_setting.h"

#include "common/base64.h"

#ifndef VARNELO_LIST_PUBLIC_KEY
#error "VARNELO_LIST_PUBLIC_KEY must be defined (empty for unsigned lists)"
#endif
#ifndef VARNELO_REPOSITORY_MIRRORS
#error "VARNELO_REPOSITORY_MIRRORS must be defined (empty for none)"
#endif
#ifndef VARNELO_FETCH_CONNECTIONS
#error "VARNELO_FETCH_CONNECTIONS must be defined (1-6)"
#endif
// Checked while compiling, so ConfiguredFetchConnections can return the number as it stands, with
// no range check at run time.
static_assert(VARNELO_FETCH_CONNECTIONS >= 1 && VARNELO_FETCH_CONNECTIONS <= 6,
              "VARNELO_FETCH_CONNECTIONS must be 1-6");
#ifndef VARNELO_REPOSITORY_HOST
#error "VARNELO_REPOSITORY_HOST must name the repository host"
#endif

namespace varnelo {

HostPort ConfiguredRepositoryHost() { return ParseRepositoryHost(VARNELO_REPOSITORY_HOST); }

std::vector<HostPort> ConfiguredRepositoryMirrors() {
  return ParseRepositoryHostList(VARNELO_REPOSITORY_MIRRORS).value_or(std::vector<HostPort>{});
}

size_t ConfiguredFetchConnections() { return VARNELO_FETCH_CONNECTIONS; }

MakerKeys ConfiguredListKeys() {
  constexpr std::string_view kSetting = VARNELO_LIST_PUBLIC_KEY;
  // Empty text stays empty, which means no key. Text that fails to decode becomes a single zero
  // byte instead, so that a broken key is not taken for an absent one; the length 1 is needed,
  // since the literal alone would give an empty string.
  const auto decoded = [](std::string_view text) {
    return text.empty() ? std::string() : DecodeBase64(text).value_or(std::string("\0", 1));
  };
  const size_t comma = kSetting.find(',');
  // Without a comma the whole setting is the daily key. With "QUJD,REVG" the comma is at 4, so the
  // keys are "ABC" and "DEF".
  if (comma == std::string_view::npos) return {decoded(kSetting), {}};
  return {decoded(kSetting.substr(0, comma)), decoded(kSetting.substr(comma + 1))};
}

}  // namespace varnelo
