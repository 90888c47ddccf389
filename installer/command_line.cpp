/*
 * Turns the argument text into a ParsedCommandLine in two passes: the folder switch is looked for
 * first, since it takes the rest of the line, and only the text before it is split and matched
 * switch by switch. Rules that join several switches are checked after the loop, so they hold in
 * whatever order the switches came. The first error ends the parsing, and the result still carries
 * what was read before it. The folder is only stored here; JudgeCommandLineFolder decides on its
 * path.
 */
#include "installer/command_line.h"

#include <vector>

#include "proxy/proxy_config.h"

namespace varnelo {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// `text` begins with `prefix`, ASCII letters compared without case.
bool StartsWithSwitch(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return LowerAsciiCase(text.substr(0, prefix.size())) == LowerAsciiCase(prefix);
}

// The equal length makes this a whole match: "/Silent" is not "/S".
bool IsSwitch(std::u16string_view text, std::u16string_view name) {
  return text.size() == name.size() && StartsWithSwitch(text, name);
}

// Where /D= begins as an argument of its own (after a blank, outside
// quotes); npos when it does not.
size_t FindFolderSwitch(std::u16string_view arguments) {
  bool quoted = false;
  bool at_argument_start = true;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const char16_t c = arguments[i];
    if (c == u'"') {
      quoted = !quoted;
      at_argument_start = false;
      continue;
    }
    if (!quoted && IsBlank(c)) {
      at_argument_start = true;
      continue;
    }
    // In `/S /D=C:\a b` this returns 3. A "/D=" inside another argument, or one with a quote
    // before it, is passed over and stays for SplitArguments.
    if (at_argument_start && !quoted && StartsWithSwitch(arguments.substr(i), u"/D=")) return i;
    at_argument_start = false;
  }
  return std::u16string_view::npos;
}

std::vector<std::u16string> SplitArguments(std::u16string_view text) {
  std::vector<std::u16string> arguments;
  std::u16string current;
  bool quoted = false;
  // Kept apart from `current` being empty, so that `""` yields an empty argument instead of
  // vanishing; ParseCommandLine then rejects it as unknown.
  bool in_argument = false;
  for (const char16_t c : text) {
    if (c == u'"') {
      quoted = !quoted;
      in_argument = true;
    } else if (!quoted && IsBlank(c)) {
      if (in_argument) arguments.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next argument.
      current.clear();
      in_argument = false;
    } else {
      current.push_back(c);
      in_argument = true;
    }
  }
  // The last argument has no blank after it; a quote left open simply runs to the end of the text.
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

bool HasNoArguments(std::u16string_view arguments) { return TrimBlanks(arguments).empty(); }

ParsedCommandLine ParseCommandLine(std::u16string_view arguments) {
  ParsedCommandLine parsed;
  auto fail = [&](CommandLineError error, std::u16string_view argument) {
    parsed.error = error;
    parsed.argument = std::u16string(argument);
    return parsed;
  };
  std::u16string_view switches = arguments;
  if (const size_t at = FindFolderSwitch(arguments); at != std::u16string_view::npos) {
    // The rest of the line, as the common installers take it; a folder put
    // in quotes all the same loses them.
    std::u16string_view folder = TrimBlanks(arguments.substr(at + 3));
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // where size() - 2 would wrap around.
    if (folder.size() >= 2 && folder.front() == u'"' && folder.back() == u'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (folder.empty()) return fail(CommandLineError::kEmptyValue, u"/D=");
    parsed.line.install_folder = std::u16string(folder);
    switches = arguments.substr(0, at);
  }
  // A switch given twice keeps its last value. The numbers passed to substr below are the lengths
  // of the prefixes, such as 7 for "/PROXY=".
  for (const std::u16string& argument : SplitArguments(switches)) {
    if (IsSwitch(argument, u"/S")) {
      parsed.line.silent = true;
    } else if (IsSwitch(argument, u"/uninstall")) {
      parsed.line.uninstall = true;
    } else if (StartsWithSwitch(argument, u"/HANDOFF=")) {
      parsed.line.handoff = argument.substr(9);
    } else if (StartsWithSwitch(argument, u"/PROXY=")) {
      if (argument.size() == 7) return fail(CommandLineError::kEmptyValue, argument);
      parsed.line.proxy = argument.substr(7);
      parsed.line.proxy_route = ParseProxyOverride(*parsed.line.proxy);
      if (!parsed.line.proxy_route) return fail(CommandLineError::kInvalidProxy, argument);
    } else if (StartsWithSwitch(argument, u"/LOG=")) {
      if (argument.size() == 5) return fail(CommandLineError::kEmptyValue, argument);
      parsed.line.log_file = argument.substr(5);
    } else {
      return fail(CommandLineError::kUnknownArgument, argument);
    }
  }
  // Without /uninstall this switch is reported like one that does not exist. The joined text is a
  // temporary, which `fail` copies before it goes.
  if (parsed.line.handoff && !parsed.line.uninstall) {
    return fail(CommandLineError::kUnknownArgument, u"/HANDOFF=" + *parsed.line.handoff);
  }
  if (parsed.line.uninstall && parsed.line.install_folder) {
    return fail(CommandLineError::kFolderWithUninstall, u"/D=");
  }
  if (parsed.line.log_file && !parsed.line.silent && !parsed.line.uninstall) {
    return fail(CommandLineError::kLogWithWindow, u"/LOG=" + *parsed.line.log_file);
  }
  return parsed;
}

CommandLineFolder JudgeCommandLineFolder(std::u16string_view folder, std::u16string_view desktop) {
  // "C:\" is the shortest match; "C:setup" is refused, as it depends on the drive's current
  // folder.
  const bool drive_path = folder.size() >= 3 && IsAsciiLetter(folder[0]) && folder[1] == u':' &&
                          folder[2] == u'\\';
  const bool unc_path = folder.size() >= 3 && folder[0] == u'\\' && folder[1] == u'\\' &&
                        folder[2] != u'\\';
  if (!drive_path && !unc_path) return {CommandLineFolderVerdict::kRefuseRelative, {}};
  // As the folder dialog gives it: no trailing backslash but on a drive root.
  std::u16string_view chosen = folder;
  while (chosen.size() > 3 && chosen.back() == u'\\') chosen.remove_suffix(1);
  // Trailing backslashes are gone by now, so "C:\Apps\" is judged as "C:\Apps", while "C:\" keeps
  // its own.
  switch (JudgeBrowsedFolder(chosen, desktop)) {
    case BrowseVerdict::kRefuseDesktop:
      return {CommandLineFolderVerdict::kRefuseDesktop, {}};
    case BrowseVerdict::kRefuseRoot:
      return {CommandLineFolderVerdict::kRefuseRoot, {}};
    case BrowseVerdict::kAccept:
      break;
  }
  // "\\server\share" alone is a root as well.
  if (unc_path && chosen.substr(2).find(u'\\') == std::u16string_view::npos) {
    return {CommandLineFolderVerdict::kRefuseRoot, {}};
  }
  if (unc_path) {
    // The check above guarantees a backslash after the server's name, so the inner find cannot
    // return npos. In `\\srv\share\app` it finds 5 and share_end is 11; `\\srv\share` has no
    // further backslash and is refused as a root.
    const size_t share_end = chosen.find(u'\\', chosen.find(u'\\', 2) + 1);
    if (share_end == std::u16string_view::npos) return {CommandLineFolderVerdict::kRefuseRoot, {}};
  }
  return {CommandLineFolderVerdict::kAccept, FixInstallDir(chosen)};
}

}  // namespace varnelo
