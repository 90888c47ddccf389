/*
 * Writes a release's archive pack, its patch pack if there are patches, and then the index that
 * maps MD5 digests to items in those packs. The index comes last because it is built from what
 * WritePack returns for each pack.
 */
#include "tools/publish/release_packs.h"

#include "common/md5.h"
#include "tools/publish/posix_io.h"

namespace varnelo::publish {

namespace {

// Relies on Fail not returning, so the digest is present when dereferenced. A bad text thus stops
// the release before its index is written.
Md5Digest DigestOf(const std::string& md5_text) {
  const std::optional<Md5Digest> digest = Md5DigestFromHex(md5_text);
  if (!digest) Fail("\"" + md5_text + "\" is no MD5 text");
  return *digest;
}

}  // namespace

WrittenPacks WriteReleasePacks(const PacksFolder& packs, const Sha256Digest& list_sha256,
                               const std::vector<ReleaseArchive>& archives,
                               const std::vector<ReleasePatch>& patches, const SigningKey* key) {
  WrittenPacks written;
  PackIndex index;
  index.list_sha256 = list_sha256;

  std::vector<std::string> archive_paths;
  for (const ReleaseArchive& archive : archives) archive_paths.push_back(archive.path);
  written.archive_pack = packs.WritePack(archive_paths);
  index.archive_pack = written.archive_pack.file;
  // Items are matched by position: items[i] belongs to the i-th path handed to WritePack, so both
  // lists must keep the same order.
  for (size_t i = 0; i < archives.size(); ++i) {
    index.archives.push_back({DigestOf(archives[i].md5_text), written.archive_pack.items[i]});
  }

  if (!patches.empty()) {
    std::vector<std::string> patch_paths;
    for (const ReleasePatch& patch : patches) patch_paths.push_back(patch.path);
    written.patch_pack = packs.WritePack(patch_paths);
    index.patch_pack = written.patch_pack->file;
    for (size_t i = 0; i < patches.size(); ++i) {
      index.patches.push_back({DigestOf(patches[i].pair.old_md5_text),
                               DigestOf(patches[i].pair.new_md5_text),
                               written.patch_pack->items[i]});
    }
  }

  // The encoder is told whether a signature will follow. The signature covers exactly the bytes
  // before it and is appended to them, so index_size includes it.
  std::string bytes = EncodePackIndex(index, key != nullptr);
  if (key != nullptr) bytes += key->Sign(bytes);
  written.index_already_there = !packs.WriteIndex(list_sha256, bytes);
  written.index_name = PackIndexRemoteName(list_sha256);
  written.index_size = bytes.size();
  return written;
}

}  // namespace varnelo::publish
