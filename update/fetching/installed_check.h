// Whether an installed file already is the one its list entry names, decided
// from its stamp, the record of installed files and, where the record cannot
// vouch for it, its content's digest. Platform-free: the stamp and the digest
// come from whoever looks at the file (update/installed_files.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/md5.h"
#include "format/file_state_record.h"
#include "update/list_policy.h"

namespace varnelo {

struct InstalledCheck {
  // The installed file has the entry's listed content.
  bool installed = false;
  // Its stamp, taken before its content was judged, so a change after it
  // shows as another stamp; nullopt for a missing file.
  std::optional<FileStamp> stamp;
  // The installed file's digest where the check learnt it (recorded for its
  // present stamp, or read), whether or not it is the listed one: the
  // version a patch must start from. nullopt for a missing or unreadable
  // file.
  std::optional<Md5Digest> md5;
};

// Reads the installed file for its MD5 text (32 lower-case hexadecimal
// digits); nullopt when it cannot be opened or read.
using InstalledMd5Reader = std::function<std::optional<std::wstring>()>;

// The check of `entry`'s installed file, whose stamp is `stamp` (nullopt: no
// such file, which is not installed and not read): trusted from `record` when
// it holds the listed digest for that stamp, otherwise judged by what
// `read_md5` reads. A recorded digest that is not the listed one still tells
// the version where the file cannot be read.
[[nodiscard]] InstalledCheck JudgeInstalledFile(const ListEntry& entry,
                                                std::optional<FileStamp> stamp,
                                                const FileStateLookup& record,
                                                const InstalledMd5Reader& read_md5);

}  // namespace varnelo
