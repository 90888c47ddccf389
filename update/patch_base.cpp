/*
 * Decides from known digests and stamps, without reading the file, whether a patch may be applied
 * to it, and gives each verdict a text.
 */
#include "update/patch_base.h"

namespace varnelo {

const char* to_string(PatchBaseVerdict verdict) {
  switch (verdict) {
    case PatchBaseVerdict::kFits: return "fits";
    case PatchBaseVerdict::kUnknown: return "unknown";
    case PatchBaseVerdict::kOtherVersion: return "other-version";
    case PatchBaseVerdict::kChangedSince: return "changed-since";
  }
  return "?";
}

PatchBaseVerdict JudgePatchBase(const PatchBase& base,
                                const std::optional<FileStamp>& installed_now) {
  // Must come first, since the comparisons below dereference all three.
  if (!base.installed_md5 || !base.installed_stamp || !installed_now) {
    return PatchBaseVerdict::kUnknown;
  }
  // Digest before stamp: a file that fails both is reported as kOtherVersion.
  if (*base.installed_md5 != base.patch_old_md5) return PatchBaseVerdict::kOtherVersion;
  if (*installed_now != *base.installed_stamp) return PatchBaseVerdict::kChangedSince;
  return PatchBaseVerdict::kFits;
}

}  // namespace varnelo
