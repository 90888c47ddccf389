// The fetch of one repository resource into a local file (`downloadfile` of
// the update worker).
#pragma once

#include <string>

#include "update/http_client.h"

namespace varnelo {

// Creates (or empties) the local file `lfn` for reading and writing, shared
// with nobody, then GETs kRepositoryBasePath + `rfn` and writes the body into
// the file as it arrives, and closes the file. `rfn` is the remote name as
// text; it goes on the wire in the system ANSI code page (remote names are
// ASCII).
//
// Returns L"OK" when the whole body is in the file, else
// L"ER返回错误：" + the client's message + L" " + the name part: the decoded
// remote name (DecodeRemoteName), or `rfn` itself when it is a plain name that
// does not decode (such as "7z.dll"). The file stays on disk either way.
//
// Raises varnelo::Error ("Cannot create file ...") when the local file cannot
// be created; nothing is then sent.
std::wstring DownloadFile(HttpClient& client, const std::wstring& rfn, const std::wstring& lfn);

}  // namespace varnelo
