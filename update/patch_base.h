// What the fetch side knew of an installed file when it chose a patch for
// it, and whether the patch may then be applied to the file found in place.
// A patch makes the listed file only from the very version it was made from
// (format/binary_patch.h leaves that check to its callers); the installed
// file's digest is known from the record or the check's read, so it is not
// read again for it. Platform-free.
#pragma once

#include <optional>

#include "common/md5.h"
#include "format/file_state_record.h"

namespace varnelo {

struct PatchBase {
  // The version the patch starts from: the old MD5 of its index record.
  Md5Digest patch_old_md5{};
  // The installed file's digest as its check learnt it, and the file's
  // stamp when it did.
  std::optional<Md5Digest> installed_md5;
  std::optional<FileStamp> installed_stamp;
};

enum class PatchBaseVerdict {
  kFits,          // the installed file is the patch's starting version
  kUnknown,       // nothing known of the installed file, or it is gone
  kOtherVersion,  // the file's known digest is not the patch's old MD5
  kChangedSince,  // the file changed since its digest was known
};

const char* to_string(PatchBaseVerdict verdict);

// Whether the patch of `base` may be applied to the installed file whose
// stamp is now `installed_now` (nullopt: none could be taken): only when its
// known digest is the patch's starting version and its stamp is still the
// one that digest was known for. Any other file is not applied to: the
// entry's own archive makes it instead.
[[nodiscard]] PatchBaseVerdict JudgePatchBase(const PatchBase& base,
                                              const std::optional<FileStamp>& installed_now);

}  // namespace varnelo
