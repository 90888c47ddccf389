// The publisher's patches between file versions, kept in its private folder
// so that a release whose file did not change offers the same patches
// without making them again:
//   <folder>/<old MD5>-<new MD5>.7z      a patch archive: a 7z archive (made
//       as the per-file archives are) of one item, kPatchItemName
//       (format/pack_index.h), holding the raw patch
//   <folder>/<old MD5>-<new MD5>.larger  the patch archive was not smaller
//       than the new version's own archive: an installer is better served
//       by that archive, and the patch is not tried again
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/publish/release_history.h"
#include "tools/publish/version_store.h"

namespace varnelo::publish {

struct PatchRequest {
  PatchPair pair;
  std::string new_file;  // the product file; its content must have the pair's new MD5
  uint64_t new_file_size = 0;
  uint64_t new_archive_size = 0;  // the new version's own archive
};

enum class PatchOutcome {
  kMade,
  kReused,               // kept from an earlier release
  kNotSmaller,           // now or earlier: no smaller than the file's archive
  kTooLargeForMemory,    // the maker would need more than the budget
  kOldVersionUnreadable  // no usable archive of the old version is kept
};

struct PatchResult {
  PatchOutcome outcome = PatchOutcome::kMade;
  uint64_t archive_size = 0;  // with kMade and kReused
  std::string archive;        // with kMade and kReused: the patch archive's path
  std::string problem;        // with kOldVersionUnreadable
};

struct PatchSettings {
  std::string seven_zip;
  unsigned threads = 0;       // 0: one per processor
  uint64_t memory_bytes = 0;  // what the makers may hold at once
  std::FILE* progress = nullptr;
};

class PatchStore {
 public:
  // Creates `folder` when missing; `work` is for the jobs' own folders
  // (removed before and after).
  PatchStore(std::string folder, std::string work);

  // Makes or reuses the patch of every request, the largest new files
  // first, on the settings' threads. Results are in request order. Raises
  // the failures when a patch could not be made (the maker's or 7zz's
  // failure, or a product file that changed while it was published).
  std::vector<PatchResult> Provide(const std::vector<PatchRequest>& requests,
                                   const VersionStore& versions,
                                   const PatchSettings& settings) const;

  // Removes everything but what concerns `pairs`; returns how many.
  size_t KeepOnly(const std::set<PatchPair>& pairs) const;

 private:
  std::string NameOf(const PatchPair& pair) const;

  std::string folder_;
  std::string work_;
};

}  // namespace varnelo::publish
