// Making archives with 7-Zip's console program 7zz, run directly (never
// through a shell) with an argument vector.
#pragma once

#include <string>
#include <vector>

namespace varnelo::publish {

// The full path of "7zz" on PATH; raises a clear error when there is none.
std::string FindSevenZip();

struct ProgramResult {
  int exit_code = -1;  // -1 when the program ended by a signal
  std::string output;  // standard output and standard error together
};

// Runs `program` with `args` (without the program name) in the folder
// `working_folder` and waits for it. Standard input is /dev/null. The
// environment is this process's, with LC_ALL=C.UTF-8 so that file names are
// read as UTF-8.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& working_folder);

// A folder for making one archive: the entries of its subfolder "in" go into
// the 7z archive "archive.7z" beside that subfolder, at the archive's top level
// under their own names.
inline constexpr const char* kArchiveInput = "in";
inline constexpr const char* kArchiveOutput = "archive.7z";
// The LZMA dictionary of every archive (7zz's -md): 16 MiB.
inline constexpr const char* kArchiveDictionary = "16m";

// Makes the archive of `job_folder` (see above). 7zz runs inside "in" and is
// given only "*" and "../archive.7z": neither the entries' names nor the
// folder's path reach its command line, so no name can be taken for a switch,
// a list file or a wildcard.
// What an archive holds. A raw patch is mostly long runs of zero diff bytes,
// which LZMA takes in fewer matches with its longest look-ahead (fb=273) at
// level 9: 22 % smaller on an executable's patch, with the same dictionary
// and so the same memory to unpack.
enum class ArchiveContent { kProductFile, kRawPatch };
void MakeArchive(const std::string& seven_zip, const std::string& job_folder,
                 ArchiveContent content = ArchiveContent::kProductFile);

// The folder, beside "archive.7z", that ExtractArchive fills.
inline constexpr const char* kExtractOutput = "out";

// Unpacks the archive "archive.7z" of `job_folder` into its subfolder "out",
// again with fixed names only on 7zz's command line. Returns what 7zz said
// when it failed (a damaged archive), empty on success.
[[nodiscard]] std::string ExtractArchive(const std::string& seven_zip,
                                         const std::string& job_folder);

}  // namespace varnelo::publish
