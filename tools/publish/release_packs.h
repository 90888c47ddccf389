// A release's two packs and its index (format/pack_index.h), written into
// the served packs/ before the list that they go with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/publish/packs_folder.h"
#include "tools/publish/release_history.h"
#include "tools/publish/signing/signing_key.h"

namespace varnelo::publish {

struct ReleaseArchive {
  std::string md5_text;  // of the listed file
  std::string path;      // its served archive
};

struct ReleasePatch {
  PatchPair pair;
  std::string path;  // its patch archive
};

struct WrittenPacks {
  WrittenPack archive_pack;
  std::optional<WrittenPack> patch_pack;  // none without patches
  std::string index_name;                 // its remote name
  size_t index_size = 0;
  bool index_already_there = false;
};

// Writes the archive pack of `archives` (in list order), the patch pack of
// `patches` (ordered by their pairs, without repeats) and then the index of
// the list whose SHA-256 is `list_sha256`, signed with `key` when there is
// one.
WrittenPacks WriteReleasePacks(const PacksFolder& packs, const Sha256Digest& list_sha256,
                               const std::vector<ReleaseArchive>& archives,
                               const std::vector<ReleasePatch>& patches, const SigningKey* key);

}  // namespace varnelo::publish
