// The command line of varnelo-publish.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnelo::publish {

// The maker's commands for measuring binary patches (not for publishing).
enum class PatchCommand { kNone, kMake, kApply };

struct Options {
  std::string product;        // folder whose files are published
  std::string repository;     // folder that a web server serves as the repository root
  std::string seven_zip_dll;  // the 7z.dll that installers fetch
  std::optional<std::string> order_file;
  unsigned jobs = 0;  // 0: one per processor
  // Releases before this one from whose file versions patches are made (0:
  // none); the packs of as many releases, this one included, stay served.
  unsigned patch_history = 10;
  // What the patch makers may hold at once, in MiB.
  unsigned patch_memory_mib = 1024;
  // The maker's private key (PEM) that signs the list; none: unsigned.
  std::optional<std::string> signing_key;
  // Publish unsigned even where the current list is signed.
  bool unsigned_list = false;
  // The days from now until the list's timestamp expires (0: at once).
  unsigned expires_in_days = 7;
  // Only sign a new timestamp for the list the repository serves.
  bool refresh = false;
  // The private key (PEM) that becomes the maker's signing key: the key
  // rotation naming it is signed with `signing_key`, the backup key.
  std::optional<std::string> rotate_to;
  // Only make a new signing key in this file (nothing is published).
  std::optional<std::string> new_signing_key;
  // Only print the remote name of this relative path (UTF-8, "\" between
  // names), or the relative path of this remote name.
  std::optional<std::string> remote_name_of;
  std::optional<std::string> path_of_remote_name;
  // Only make a raw binary patch (paths: OLD NEW OUT), or apply one (OLD
  // PATCH OUT).
  PatchCommand patch_command = PatchCommand::kNone;
  std::vector<std::string> patch_paths;
  bool help = false;
};

struct CommandLine {
  Options options;
  std::string error;  // empty when the arguments are usable
};

// `args` without the program name. Options take their value as the next
// argument or after "=".
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();

}  // namespace varnelo::publish
