// The MD5 digest of a file: mapped when it is up to the large-file threshold,
// streamed in chunks when larger.
#pragma once

#include <string>

#include "common/md5.h"

namespace varnelo {

// MD5 text (32 lower-case hex digits) of a file's content. A missing or empty
// file gives the digest of no data. Raises the errors of MD5File.
std::wstring FileMD5Hex(const std::wstring& file_name);

// Digest of a file's content, opened once (others may read and write it
// meanwhile): files up to 1 MiB in one read, files up to 512 MiB through a
// read-only mapping viewed 8 MiB at a time, larger ones read in 4 MiB chunks,
// so memory stays flat in the file's size. A missing file, or one that cannot be opened, gives the digest
// of no data. Throws varnelo::Error ("CreateFileMapping Failed. N",
// "MapViewOfFile Failed. N", "Stream read error").
void MD5File(const std::wstring& file_name, Md5Digest& digest);

// MD5File with the large-file threshold as a parameter, so the streamed path
// can be exercised on small files.
void MD5FileWithThreshold(const std::wstring& file_name, Md5Digest& digest,
                          uint32_t large_threshold);

}  // namespace varnelo
