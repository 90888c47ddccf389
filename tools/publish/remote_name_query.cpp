#include "tools/publish/remote_name_query.h"

#include "common/utf8.h"
#include "format/remote_name.h"

namespace varnelo::publish {

std::optional<std::string> RemoteNameOfPath(std::string_view utf8_path) {
  const std::optional<std::u16string> path = Utf8ToUtf16Strict(utf8_path);
  if (!path) return std::nullopt;
  return EncodeRemoteName(*path);
}

std::optional<std::string> PathOfRemoteName(std::string_view remote_name) {
  const std::optional<std::u16string> path = DecodeRemoteName(remote_name);
  if (!path) return std::nullopt;
  // The decoder skips what is not Base64; only the installer's own form of
  // a name counts as that path's name.
  if (EncodeRemoteName(*path) != remote_name) return std::nullopt;
  return Utf16ToUtf8(*path);
}

}  // namespace varnelo::publish
