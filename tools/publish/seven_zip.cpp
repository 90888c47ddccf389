/*
 * Finds the 7zz program and runs it to pack or unpack one job folder. MakeArchive and
 * ExtractArchive only build arguments; RunProgram starts the process, collects its output and
 * reports its exit code without judging it. Both treat any exit code but 0 as failure, yet
 * MakeArchive raises it while ExtractArchive returns the text to its caller.
 */
#include "tools/publish/seven_zip.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/utf8.h"
#include "tools/publish/posix_io.h"

extern char** environ;

namespace varnelo::publish {

namespace {

// The regular-file test is needed because a folder can pass X_OK too, where it means permission to
// search.
bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Closes the two ends of a pipe that are still open when it goes.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Marking the end as -1 keeps the destructor from closing the number again, when it may already
  // belong to another open file.
  void CloseEnd(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// Not copyable, since two copies would destroy the same actions twice.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { ::posix_spawn_file_actions_init(&actions); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

std::string FindSevenZip() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  size_t start = 0;
  // For "/a:/b" (5 characters) the entries end at 2 and 5, and the next start, 6, ends the loop.
  // The "<=" lets an empty last entry be visited as well.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/7zz";
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  Fail("7zz was not found on PATH; install 7-Zip's console program (Debian package \"7zip\")");
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& working_folder) {
  // An inherited LC_ALL is dropped so that the one added below is the only one; it overrides the
  // other locale variables.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "LC_ALL=", 7) != 0) environment.emplace_back(*entry);
  }
  environment.emplace_back("LC_ALL=C.UTF-8");
  // The pointers go into the strings of `environment`, so they are taken only once it has stopped
  // growing. The null pointer marks the end of the array, as it does for argv.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Close-on-exec, so that programs started at the same time by other
  // threads do not inherit the write end and keep the pipe open.
  Pipe pipe;
  if (::pipe2(pipe.fds, O_CLOEXEC) != 0) FailErrno("cannot create a pipe for", program);
  // The child carries these out in the order added. Reading from /dev/null gives an immediate end
  // of input, so a question cannot hang the run. Output and errors share one pipe, and the copies
  // made as 1 and 2 stay open across exec.
  FileActions files;
  ::posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&files.actions, pipe.fds[1], 1);
  ::posix_spawn_file_actions_adddup2(&files.actions, pipe.fds[1], 2);
  ::posix_spawn_file_actions_addchdir_np(&files.actions, working_folder.c_str());

  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &files.actions, nullptr, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno, hence no FailErrno here.
  if (error != 0) {
    Fail("cannot start \"" + program + "\": " + std::generic_category().message(error));
  }
  // While this process held a write end itself, the read loop would never see the end of the
  // output.
  pipe.CloseEnd(1);

  ProgramResult result;
  char buffer[4096];
  // The pipe is emptied before waiting for the child: one that writes more than the pipe holds
  // would block, and waitpid would then never return. A read interrupted by a signal is tried
  // again.
  while (true) {
    const ssize_t n = ::read(pipe.fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) FailErrno("cannot wait for", program);
  }
  // A program ended by a signal has no exit code; -1 stands apart from the real ones, 0 to 255.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

std::string FailureText(const ProgramResult& result, const std::string& job_folder) {
  std::string output = result.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return "7zz failed (exit " + std::to_string(result.exit_code) + ") in \"" +
         PrintableUtf8(job_folder) + "\":\n" + output;
}

}  // namespace

void MakeArchive(const std::string& seven_zip, const std::string& job_folder,
                 ArchiveContent content) {
  // 7zz runs inside the input folder, so the stored names are relative to it and the archive lands
  // one level up, outside what "*" matches. The "a" command adds to an existing archive, so the
  // job folder must not hold an earlier one.
  const std::string archive = std::string("../") + kArchiveOutput;
  // The dictionary is what an installer's unpacking of the archive holds in
  // memory (up to the file's size); 7-Zip's default at this level is 32 MiB.
  // 16 MiB keeps the installer's unpacking of a large file within its bound
  // and costs large files little in size.
  std::vector<std::string> args = {"a", "-t7z", "-md=" + std::string(kArchiveDictionary)};
  if (content == ArchiveContent::kRawPatch) args.insert(args.end(), {"-mx=9", "-mfb=273"});
  // No shell is involved, so 7zz expands "*" itself. "--" ends the switches, and -bso0 and -bsp0
  // silence normal output and progress, leaving error messages for FailureText.
  args.insert(args.end(), {"-y", "-bso0", "-bsp0", "--", archive, "*"});
  const ProgramResult result = RunProgram(seven_zip, args, job_folder + "/" + kArchiveInput);
  if (result.exit_code != 0) Fail(FailureText(result, job_folder));
}

// An empty result means success; FailureText is never empty, so the two cannot be confused.
// 7-Zip's exit code 1, a warning, counts as failure too.
std::string ExtractArchive(const std::string& seven_zip, const std::string& job_folder) {
  const ProgramResult result = RunProgram(
      seven_zip,
      {"x", "-y", "-bso0", "-bsp0", "-o" + std::string(kExtractOutput), "--", kArchiveOutput},
      job_folder);
  return result.exit_code == 0 ? std::string() : FailureText(result, job_folder);
}

}  // namespace varnelo::publish
