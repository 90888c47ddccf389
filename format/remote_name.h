// The remote name codec: the repository's name for a relative path.
//
// A remote name is the Base64 form of the path's UTF-8 bytes, with "/" written
// "_", "+" written ")" and "=" written "(", in one line: ASCII that can go
// into a request line and a Windows file name as it is. (Repositories made
// before names were kept in one line broke them with CR LF after every 76
// characters; those names stayed unservable, and paths under 57 UTF-8 bytes
// never had a break, so every name in use is unchanged.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// UTF-8 bytes of the text in Base64 (RFC 4648 alphabet, "=" padding), with
// CR LF after every 19th complete 3-byte group, also at the very end; the
// padded final group is never followed by CR LF. (The MIME form; remote
// names use the unbroken form.)
std::u16string Base64EncodeText(std::u16string_view text);

// Lenient Base64: every character outside the alphabet is skipped wherever it
// stands ("=" does not end the data); leftover bits that do not fill a byte
// are dropped. The bytes are read as strict UTF-8: nullopt when they are not
// valid UTF-8.
std::optional<std::u16string> Base64DecodeText(std::u16string_view text);

// The remote name of a relative path, in one line of ASCII. Does not fail.
std::string EncodeRemoteName(std::u16string_view relative_path);

// The relative path of a remote name; bytes outside the Base64 alphabet
// (line breaks included) are skipped. nullopt for a name that does not
// decode to valid UTF-8 (the plain name "7z.dll" is one).
std::optional<std::u16string> DecodeRemoteName(std::string_view remote_name);

}  // namespace varnelo
