// One entry made from a patch: its installed file, the version the patch
// starts from, is patched into a new file beside it, which is checked like
// an unpacked one.
#pragma once

#include <cstddef>

#include "transport/fetched_resource.h"
#include "update/entry_placer.h"
#include "update/list_policy.h"
#include "update/patch_base.h"

namespace varnelo {

// First makes sure that the entry's installed file is the version the patch
// starts from (JudgePatchBase of `base`: the digest its check knew, for the
// stamp the file still has), without reading it again; a patch is never
// applied to any other file. Then unpacks the raw patch from
// `patch_archive` (a patch archive of the pack index: one item,
// kPatchItemName) into the working folder, applies it to the installed file
// into the same temporary file that UnpackAndCheckEntry would unpack to,
// and checks the result: its SHA-256 against the patch header's, its MD5
// against the list's. The installed file is only read. On failure no
// temporary file stays and, unless a stop caused it, `retry_with_archive` is
// set: the entry's own archive can still make the file. Safe to run for
// several entries at once; never throws.
UnpackedEntry PatchAndCheckEntry(const ListEntry& entry, const FetchedResource& patch_archive,
                                 const PatchBase& base, size_t index,
                                 const EntryPlacerSettings& settings) noexcept;

}  // namespace varnelo
