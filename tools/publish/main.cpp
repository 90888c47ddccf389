// varnelo-publish: writes a product into a repository folder in the form the
// Varnelo installer fetches it. See HelpText() for the command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/publish/options.h"
#include "tools/publish/publisher.h"

int main(int argc, char** argv) {
  using namespace varnelo::publish;
  const CommandLine command_line =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (command_line.options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (!command_line.error.empty()) {
    std::fprintf(stderr, "varnelo-publish: %s\n(see varnelo-publish --help)\n",
                 command_line.error.c_str());
    return 2;
  }
  try {
    Publish(command_line.options, stderr, stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "varnelo-publish: %s\n", error.what());
    return 1;
  }
}
