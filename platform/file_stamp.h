// A file's stamp (size, last-write time, file ID) as Windows reports it; the
// record of installed files (format/file_state_record.h) keeps these.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "format/file_state_record.h"

namespace varnelo {

// What GetFileInformationByHandle says of an open file; nullopt when it fails.
std::optional<BY_HANDLE_FILE_INFORMATION> FileInformationOf(HANDLE file);

// A FILETIME as one count of 100 ns ticks since 1601.
uint64_t FileTimeTicks(const FILETIME& time);

// The stamp of the file (not a folder) at `path`, through one handle that
// reads only attributes and shares everything; nullopt when there is no such
// file or it cannot be opened.
std::optional<FileStamp> StampOfPath(const std::wstring& path);
// The stamp of the file open as `file`; nullopt for a folder or when it
// cannot be read.
std::optional<FileStamp> StampOfHandle(HANDLE file);

}  // namespace varnelo
