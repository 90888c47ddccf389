// What a run may take from the repository's packs (format/pack_index.h): the
// index of the accepted list, checked as the list is (the maker's signature
// in keyed builds) and against the list itself. Platform-free but for the
// reading with the system's signature checks (update/system_signatures.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/pack_index.h"
#include "update/list_policy.h"
#include "update/update_observer.h"

namespace varnelo {

struct PackSources {
  PackIndex index;
  std::string archive_pack;  // remote names below the repository's base path
  std::string patch_pack;    // empty without patches
  // Per list entry, its listed MD5 as a digest.
  std::vector<Md5Digest> listed_md5;
};

struct [[nodiscard]] PackSourcesReading {
  std::optional<PackSources> sources;  // the index can be used
  std::optional<RunFailure> failure;   // the index is hostile or broken: the run ends
};

// The largest index that a list of `entry_count` entries may have: every
// entry with an archive and up to 64 patches (versions it may be updated
// from), within kMaxPackIndexBytes.
[[nodiscard]] uint64_t MaxPackIndexBytes(size_t entry_count);

// Reads the fetched index of the accepted list. `list_sha256` is the list
// document's; `public_key` the policy's (empty: unkeyed, the signature is
// not looked at). An index without the maker's valid signature (keyed) fails
// with kPackIndexSignature (kCryptoUnavailable when the system cannot check
// one); one that cannot be read, names another list, or
// whose archives are not the list's entries fails with kPackIndexInvalid.
// Either way `detail` says which check refused it, and how (for the log).
// Nothing of a failed index is used. The signature is checked through the
// system's cryptography (Windows presets only).
PackSourcesReading ReadPackSources(std::string_view index_bytes, const Sha256Digest& list_sha256,
                                   const std::vector<ListEntry>& entries,
                                   std::string_view public_key);

// The same reading with the signature checked by `check` (asked only with
// a key): the failure a check reports for the system ends the reading as it
// is.
PackSourcesReading ReadPackSources(std::string_view index_bytes, const Sha256Digest& list_sha256,
                                   const std::vector<ListEntry>& entries,
                                   std::string_view public_key, const RunSignatureCheck& check);

}  // namespace varnelo
