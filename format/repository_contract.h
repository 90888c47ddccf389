// What the installer, its update worker and the publisher agree on: where a
// repository keeps its files, the names of the run's own files, and the
// product that an installation finishes with. Changing any of these breaks
// every repository and installation already out there.
#pragma once

#include <string_view>

namespace varnelo::contract {

// Every resource lies below this path on the repository host; a remote name
// is appended unchanged.
inline constexpr std::string_view kRepositoryBasePath = "/upload/ZOLMAR/";
// The same folder below a repository's document root, as the publisher
// writes it.
inline constexpr std::string_view kServedFolder = "upload/ZOLMAR";

// The file list, as a relative path of the install folder: its remote name is
// where the repository serves it, and a completed run keeps it there.
inline constexpr std::string_view kListRelativePath = "log\\files.msgpack";
// The list's timestamp (format/list_timestamp.h), served beside the list:
// its remote name is that of this relative path. Keyed runs fetch it first.
inline constexpr std::string_view kTimestampRelativePath = "log\\files.timestamp";
// The working folder of a run, below the install folder.
inline constexpr std::string_view kWorkFolderName = "log";
// The kept list and the list being fetched, in the working folder.
inline constexpr std::string_view kKeptListName = "files.msgpack";
inline constexpr std::string_view kTempListName = "files.msgpack.tmp";
// Beside the kept list: the record of the installed files' stamps and digests
// that lets the next run skip reading unchanged files. Any run may drop or
// ignore it.
inline constexpr std::string_view kFileStateName = "files.state";
// Beside the kept list, in keyed installations: what the last accepted
// timestamp said that later runs hold to (the maker's current signing key,
// the timestamp's version). A run that finds none starts from the keys the
// program is built with.
inline constexpr std::string_view kKeptTrustName = "files.trust";
// The archive library, fetched under this plain name and kept beside the
// program.
inline constexpr std::string_view kArchiveLibraryName = "7z.dll";

// Files that force-delete moves aside, and files a run unpacks beside their
// targets, are named "~Zd*.tmp" (letter case as written); a sweep removes
// them at the next start.
inline constexpr std::string_view kTempFilePrefix = "~Zd";
inline constexpr std::string_view kTempFileExtension = ".tmp";

// The product: its program (the shortcuts' target), the shortcuts' name and
// description, and its in-process component for each Windows bitness.
inline constexpr std::string_view kProductProgram = "Zolmar.exe";
inline constexpr std::string_view kShortcutName = "Varnelo";
inline constexpr std::string_view kShortcutDescription = "Varnelo";
inline constexpr std::string_view kComponent32 = "zolmar32.dll";
inline constexpr std::string_view kComponent64 = "zolmar64.dll";

}  // namespace varnelo::contract
