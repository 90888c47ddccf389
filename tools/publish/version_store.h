// The publisher's private copies of the per-file archives of every file
// version that its kept releases hold, so that a later release can make
// patches from them after the served archive has been replaced:
//   <folder>/<MD5 text>.7z
// each a hard link to the archive as it was made (or a copy where links are
// not possible). Their content is read back by unpacking with 7zz; whoever
// reads it checks its MD5, since a served archive changed in place changes
// its link too.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace varnelo::publish {

class VersionStore {
 public:
  // Creates `folder` when missing.
  explicit VersionStore(std::string folder);

  [[nodiscard]] std::string PathOf(const std::string& md5_text) const;
  [[nodiscard]] bool Has(const std::string& md5_text) const;

  // Keeps `archive` as the archive of the version `md5_text`, unless the
  // kept one is that very file already.
  void Keep(const std::string& md5_text, const std::string& archive) const;

  // Unpacks the version's archive into `job_folder` (which must not exist;
  // the caller removes it) and returns the path of the one file it holds.
  // nullopt, with `problem` said, when there is no kept archive or it does
  // not unpack to exactly one file.
  [[nodiscard]] std::optional<std::string> Unpack(const std::string& seven_zip,
                                                  const std::string& md5_text,
                                                  const std::string& job_folder,
                                                  std::string* problem) const;

  // Removes every kept archive but those of `versions`; returns how many.
  size_t KeepOnly(const std::set<std::string>& versions) const;

 private:
  std::string folder_;
};

}  // namespace varnelo::publish
