// The MD5 digest of a file: read at once when small, mapped a window at a
// time up to the large-file threshold, streamed in chunks when larger.
#pragma once

#include <windows.h>

#include <stop_token>
#include <string>

#include "common/md5.h"

namespace varnelo {

// MD5 text (32 lower-case hex digits) of a file's content into `hex`.
// Returns 0 or the Windows error code of MD5File; on an error `hex` is empty,
// so it never equals a digest.
[[nodiscard]] DWORD FileMD5Hex(const std::wstring& file_name, std::wstring& hex,
                               std::stop_token stop = {});

// Digest of a file's content, opened once (others may read and write it
// meanwhile): files up to 1 MiB in one read, files up to 512 MiB through a
// read-only mapping viewed 8 MiB at a time, larger ones read in 4 MiB chunks,
// so memory stays flat in the file's size. Returns 0, with `digest` written,
// or the Windows error code of the call that failed, with `digest` as it was:
// a missing file (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND), a directory or
// a file that cannot be opened (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION)
// is an error, never the digest of no data; an empty file gives that digest.
// A stop asked through `stop` ends the reading at the next chunk or window
// with ERROR_OPERATION_ABORTED, so a large file never holds up a run that is
// told to stop.
[[nodiscard]] DWORD MD5File(const std::wstring& file_name, Md5Digest& digest,
                            std::stop_token stop = {});

// MD5File with the large-file threshold as a parameter, so the streamed path
// can be exercised on small files.
[[nodiscard]] DWORD MD5FileWithThreshold(const std::wstring& file_name, Md5Digest& digest,
                                         uint32_t large_threshold, std::stop_token stop = {});

}  // namespace varnelo
