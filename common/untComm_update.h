// Update utilities: the remote name codec, the file digest text and
// force-delete.
//
// A remote name is the repository's name for a relative path: the Base64 form
// of the path's UTF-8 bytes, with "/" written "_", "+" written ")" and "="
// written "(", broken by CR LF after every 76 characters. It is ASCII, handed
// over as an 8-bit string in the system ANSI code page.
#pragma once

#include <string>
#include <string_view>

#include "common/ansi_codepage.h"

namespace varnelo {

// UTF-8 bytes of the text in Base64 (RFC 4648 alphabet, "=" padding), with
// CR LF after every 19th complete 3-byte group, also at the very end; the
// padded final group is never followed by CR LF.
std::u16string Base64EncodeText(std::u16string_view text);

// Lenient Base64: every character outside the alphabet is skipped wherever it
// stands ("=" does not end the data); leftover bits that do not fill a byte
// are dropped. The bytes are read as strict UTF-8.
// Throws EncodingError when they are not valid UTF-8.
std::u16string Base64DecodeText(std::u16string_view text);

// The remote name of a relative path. Does not fail.
std::string EncodeRemoteName(std::u16string_view relative_path,
                             const AnsiCodePage& code_page = SystemAnsiCodePage());

// The relative path of a remote name. Throws EncodingError for a name that
// does not decode to valid UTF-8 (the plain name "7z.dll" is one).
std::u16string DecodeRemoteName(std::string_view remote_name,
                                const AnsiCodePage& code_page = SystemAnsiCodePage());

#ifdef _WIN32
// MD5 text (32 lower-case hex digits) of a file's content. A missing or empty
// file gives the digest of no data. Raises the errors of MD5File.
std::wstring FileMD5Hex(const std::wstring& file_name);

// Frees the name of a file even while the file is in use: deletes it, or moves
// it to a fresh "~Zd*.tmp" name in its folder and has it deleted at the next
// restart. True when no file of that name exists any more; on false the
// thread's last-error code is that of the failed call.
bool ForceDeleteFile(const std::wstring& file_name);
#endif

}  // namespace varnelo
