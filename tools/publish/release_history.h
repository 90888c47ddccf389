// The publisher's record of the releases it published last, kept in its
// private folder: what each list held, so that a new release gets patches
// from every version an installer may still have, and so that what no kept
// release names can be removed.
//
// Text, oldest release first:
//   varnelo-publish history 1
//   release<TAB><SHA-256 of the list document, 64 hex digits>
//   <MD5 text><TAB><relative path>      one line per entry, in list order
//   release<TAB>...
// Relative paths hold no control character (the entry rule refuses them), so
// neither a tab nor a line break can be part of one.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256_digest.h"

namespace varnelo::publish {

struct ReleaseFile {
  std::string relative_path;  // UTF-8, backslashes between names
  std::string md5_text;       // 32 lower-case hexadecimal digits
  friend bool operator==(const ReleaseFile&, const ReleaseFile&) = default;
};

struct Release {
  Sha256Digest list_sha256{};      // also names the release's pack index
  std::vector<ReleaseFile> files;  // in list order
  friend bool operator==(const Release&, const Release&) = default;
};

// Oldest first.
using ReleaseHistory = std::vector<Release>;

std::string FormatReleaseHistory(const ReleaseHistory& history);

// nullopt for a text that is not a whole history of this form: a history
// that cannot be trusted line by line is begun anew.
[[nodiscard]] std::optional<ReleaseHistory> ParseReleaseHistory(std::string_view text);

// The release of a served list document whose SHA-256 is `list_sha256`;
// nullopt for a document that is no list. Entries whose MD5 text is none are
// left out (no patch can come from them).
[[nodiscard]] std::optional<Release> ReleaseOfList(std::string_view document,
                                                   const Sha256Digest& list_sha256);

// `history` with `release` as its newest, keeping the newest `keep` releases.
// A newest release of the same list document is replaced, not repeated.
[[nodiscard]] ReleaseHistory WithRelease(ReleaseHistory history, Release release, size_t keep);

// A patch from one version of a file to another.
struct PatchPair {
  std::string old_md5_text;
  std::string new_md5_text;
  friend auto operator<=>(const PatchPair&, const PatchPair&) = default;
};

// The patches a release of `current` files offers: for every file, from each
// other version that the same relative path had in the newest `depth`
// releases of `earlier` (the releases before it). Ordered by (old, new)
// without repeats, as the pack index lists them.
[[nodiscard]] std::vector<PatchPair> PatchPairsOf(const ReleaseHistory& earlier,
                                                  const std::vector<ReleaseFile>& current,
                                                  size_t depth);

// The MD5 texts of every file version the releases hold.
[[nodiscard]] std::set<std::string> VersionsOf(const ReleaseHistory& history);

}  // namespace varnelo::publish
