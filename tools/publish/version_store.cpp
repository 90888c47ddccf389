/*
 * Keeps each archive as a file in one folder, with the MD5 text in the file name as the only
 * record of which version it holds. Has, Keep and Unpack all find an archive through PathOf, and
 * KeepOnly takes the same naming apart to decide what stays. The object remembers just the
 * folder's path, so every call looks at the disk as it is then.
 */
#include "tools/publish/version_store.h"

#include <utility>
#include <vector>

#include "tools/publish/posix_io.h"
#include "tools/publish/seven_zip.h"

namespace varnelo::publish {

namespace {

constexpr std::string_view kExtension = ".7z";

}  // namespace

VersionStore::VersionStore(std::string folder) : folder_(std::move(folder)) {
  MakeDirectories(folder_);
}

std::string VersionStore::PathOf(const std::string& md5_text) const {
  return folder_ + "/" + md5_text + std::string(kExtension);
}

bool VersionStore::Has(const std::string& md5_text) const {
  return StampOf(PathOf(md5_text)).has_value();
}

void VersionStore::Keep(const std::string& md5_text, const std::string& archive) const {
  const std::string kept = PathOf(md5_text);
  if (!SameFile(kept, archive)) LinkOrCopy(archive, kept);
}

std::optional<std::string> VersionStore::Unpack(const std::string& seven_zip,
                                                const std::string& md5_text,
                                                const std::string& job_folder,
                                                std::string* problem) const {
  if (!Has(md5_text)) {
    *problem = "no archive of the old version " + md5_text + " is kept";
    return std::nullopt;
  }
  MakeDirectories(job_folder);
  // ExtractArchive is told only the folder, so the archive must be in it under this fixed name
  // before the call.
  LinkOrCopy(PathOf(md5_text), job_folder + "/" + kArchiveOutput);
  if (std::string failure = ExtractArchive(seven_zip, job_folder); !failure.empty()) {
    *problem = "the kept archive of the old version " + md5_text + " does not unpack: " + failure;
    return std::nullopt;
  }
  const std::string out = job_folder + "/" + kExtractOutput;
  const std::vector<std::string> names = FolderEntries(out);
  // The count is tested first, so names[0] is read only when there is exactly one entry.
  if (names.size() != 1 || !StampOf(out + "/" + names[0])) {
    *problem = "the kept archive of the old version " + md5_text + " holds " +
               std::to_string(names.size()) + " entries, not one file";
    return std::nullopt;
  }
  return out + "/" + names[0];
}

size_t VersionStore::KeepOnly(const std::set<std::string>& versions) const {
  size_t removed = 0;
  for (const std::string& name : FolderEntries(folder_)) {
    // "abc.7z" is looked up as "abc". A name that is just the extension, or lacks it, matches no
    // version and is removed and counted too.
    const bool kept = name.size() > kExtension.size() && name.ends_with(kExtension) &&
                      versions.count(name.substr(0, name.size() - kExtension.size())) != 0;
    if (!kept) {
      RemoveTree(folder_ + "/" + name);
      ++removed;
    }
  }
  return removed;
}

}  // namespace varnelo::publish
