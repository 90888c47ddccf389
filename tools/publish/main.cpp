// varnelo-publish: writes a product into a repository folder in the form the
// Varnelo installer fetches it. See HelpText() for the command line.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tools/publish/options.h"
#include "tools/publish/patches/patch_files.h"
#include "tools/publish/publisher.h"
#include "tools/publish/remote_name_query.h"
#include "tools/publish/signing/signing_key.h"

// Runs a single command per call. The options may be used only after the error test below, because
// the parser leaves them half filled when it stops at an error.
int main(int argc, char** argv) {
  using namespace varnelo::publish;
  const CommandLine command_line =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // Help is tested before the error: `--help --bogus` sets both and prints the help with status 0,
  // while `--bogus --help` stops reading at the first argument and ends with status 2.
  if (command_line.options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (!command_line.error.empty()) {
    std::fprintf(stderr, "varnelo-publish: %s\n(see varnelo-publish --help)\n",
                 command_line.error.c_str());
    return 2;
  }
  // A name or path alone on standard output, for scripts.
  if (const auto& path = command_line.options.remote_name_of) {
    const std::optional<std::string> name = RemoteNameOfPath(*path);
    if (!name) {
      std::fprintf(stderr, "varnelo-publish: the path is not UTF-8 text\n");
      return 1;
    }
    std::printf("%s\n", name->c_str());
    return 0;
  }
  if (const auto& name = command_line.options.path_of_remote_name) {
    const std::optional<std::string> path = PathOfRemoteName(*name);
    if (!path) {
      std::fprintf(stderr, "varnelo-publish: \"%s\" is not the remote name of a path\n",
                   varnelo::PrintableUtf8(*name).c_str());
      return 1;
    }
    std::printf("%s\n", path->c_str());
    return 0;
  }
  try {
    if (const auto& key_path = command_line.options.new_signing_key) {
      const SigningKey key = SigningKey::CreateInNewFile(*key_path);
      // The public key alone on standard output, for scripts.
      std::printf("%s\n", key.PublicKeyBase64().c_str());
      // Standard output may be buffered when it is redirected, so the key is flushed first;
      // otherwise "the line above" in the message could appear before the key it refers to.
      std::fflush(stdout);
      std::fprintf(
          stderr,
          "varnelo-publish: wrote a new P-256 signing key into \"%s\" (mode 0600).\n"
          "Build the installer with -DVARNELO_LIST_PUBLIC_KEY=<the line above> (a daily\n"
          "key, then a comma and a backup key's line) and publish with --signing-key.\n"
          "Keep the key backed up, never in the product or the repository; keep a\n"
          "backup key offline: installers accept lists signed by their keys only.\n",
          key_path->c_str());
      return 0;
    }
    // The initializer keeps `paths` in scope for the `else if` as well. Indexing up to 2 holds
    // because the parser reports an error unless it collected exactly three paths.
    if (const auto& paths = command_line.options.patch_paths;
        command_line.options.patch_command == PatchCommand::kMake) {
      MakePatchFile(paths[0], paths[1], paths[2], stdout);
      return 0;
    } else if (command_line.options.patch_command == PatchCommand::kApply) {
      ApplyPatchFile(paths[0], paths[1], paths[2]);
      return 0;
    }
    if (command_line.options.refresh) {
      RefreshTimestamp(command_line.options, stdout);
      return 0;
    }
    // Reached when no other command was chosen; the parser has then made sure that the product,
    // repository and DLL paths were given and are not empty.
    Publish(command_line.options, stderr, stdout);
    return 0;
  } catch (const std::exception& error) {
    // Pushes out what a command had already printed, so that it comes before the error message
    // when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "varnelo-publish: %s\n", error.what());
    return 1;
  }
}
