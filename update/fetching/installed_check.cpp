/*
 * Decides whether an installed file matches its list entry, asking the record first because a
 * match there spares reading the file.
 */
#include "update/fetching/installed_check.h"

namespace varnelo {

InstalledCheck JudgeInstalledFile(const ListEntry& entry, std::optional<FileStamp> stamp,
                                  const FileStateLookup& record,
                                  const InstalledMd5Reader& read_md5) {
  InstalledCheck check;
  check.stamp = stamp;
  if (!check.stamp) return check;
  if (record.size() != 0) {
    const std::string* recorded =
        record.TrustedMd5(Utf8FromWide(entry.relative_path), *check.stamp);
    if (recorded != nullptr) {
      // Kept even when it is not the listed digest: if the read below fails, check.md5 still names
      // the recorded version; a successful read replaces it.
      check.md5 = Md5DigestFromHex(*recorded);
      if (std::wstring(recorded->begin(), recorded->end()) == entry.expected_md5) {
        check.installed = true;
        return check;
      }
    }
  }
  const std::optional<std::wstring> actual_md5 = read_md5();
  if (!actual_md5) return check;
  check.md5 = Md5DigestFromHex(Utf8FromWide(*actual_md5));
  check.installed = *actual_md5 == entry.expected_md5;
  return check;
}

}  // namespace varnelo
