// The program's command line. Started without arguments the program shows
// its window as it always did; the switches below are for people who remove
// the product and for unattended runs:
//   /S            no window and no box; the outcome is the exit code
//   /uninstall    removes the installation in the program's own folder
//   /LOG=<file>   appends every step, time-stamped, to <file>
//   /PROXY=<host:port> or /PROXY=DIRECT
//                 the proxy of every request, in place of the user's
//                 Internet settings (proxy/proxy_config.h)
//   /D=<folder>   the install folder of a first install; it must come last
//                 and takes the rest of the line, blanks included. Without
//                 /S it fills the window's folder field.
// Switch names are matched without regard to ASCII case. Blanks separate
// arguments; a double quote starts or ends a stretch in which blanks do not
// separate, and is itself dropped (so /LOG="C:\a b\x.log" works).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/proxy_route.h"
#include "installer/install_folder.h"

namespace varnelo {

struct CommandLine {
  bool silent = false;     // /S
  bool uninstall = false;  // /uninstall
  std::optional<std::u16string> install_folder;  // /D=, as given
  std::optional<std::u16string> log_file;        // /LOG=
  std::optional<std::u16string> proxy;           // /PROXY=, as given
  std::optional<ProxyRoute> proxy_route;         // what /PROXY= says
  // /HANDOFF=<pipe>,<process>: given by the program itself to the copy that
  // takes over an uninstall (uninstall_handoff.h); only with /uninstall.
  std::optional<std::u16string> handoff;
};

enum class CommandLineError {
  kNone,
  kUnknownArgument,       // `argument`: an argument that is none of the switches
  kEmptyValue,            // `argument`: /D= or /LOG= with nothing after it
  kFolderWithUninstall,   // /D= names a folder to install into; /uninstall takes none
  kLogWithWindow,         // /LOG= without /S or /uninstall: a window's run keeps no log
  kInvalidProxy,          // `argument`: /PROXY= with neither host:port nor DIRECT
};

struct ParsedCommandLine {
  CommandLine line;
  CommandLineError error = CommandLineError::kNone;
  std::u16string argument;  // the argument the error is about
};

// `arguments` is the command line after the program's name (what wWinMain
// receives).
[[nodiscard]] ParsedCommandLine ParseCommandLine(std::u16string_view arguments);

// True when `arguments` holds nothing but blanks: the program then behaves
// exactly as a program without a command line.
bool HasNoArguments(std::u16string_view arguments);

// What becomes of a /D= folder: the same rules as a folder chosen with
// Browse (the desktop itself and drive roots are refused), and it must be a
// full path ("X:\..." or "\\server\share\...") since there is no dialog that
// makes it one. The refusals' texts: CommandLineFolderText (user_texts.h).
enum class CommandLineFolderVerdict {
  kAccept,
  kRefuseDesktop,
  kRefuseRoot,
  kRefuseRelative,  // not a full path
};
struct CommandLineFolder {
  CommandLineFolderVerdict verdict = CommandLineFolderVerdict::kAccept;
  std::u16string install_folder;  // with kAccept: the folder ending in one backslash
};
[[nodiscard]] CommandLineFolder JudgeCommandLineFolder(std::u16string_view folder,
                                                       std::u16string_view desktop);

}  // namespace varnelo
