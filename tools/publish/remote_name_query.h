// The repository's names of relative paths, for a maker who reads a server's
// log or looks into a repository: the installer's own codec
// (format/remote_name.h), from and to UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo::publish {

// The remote name of a relative path given as UTF-8 text ("\" between names,
// as in the file list); nullopt when the text is not UTF-8.
[[nodiscard]] std::optional<std::string> RemoteNameOfPath(std::string_view utf8_path);

// The relative path (UTF-8) whose remote name is exactly `remote_name`;
// nullopt for a name that is no path's remote name: one that does not decode
// to UTF-8 (the plain "7z.dll" is one), or that decodes but is not the form
// the installer asks for (characters outside the alphabet, another padding).
[[nodiscard]] std::optional<std::string> PathOfRemoteName(std::string_view remote_name);

}  // namespace varnelo::publish
