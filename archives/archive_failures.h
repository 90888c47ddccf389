// Every way an archive step can fail, one enum per step, each with its name
// for logs and test output (lower-case words joined by hyphens). Users read
// the installer's texts (installer/user_texts.h), never these. Platform-free,
// so that every preset builds the names.
#pragma once

namespace varnelo {

// Loading 7-Zip's archive library (sevenzip_library.h).
enum class SevenZipLoadResult {
  kLoaded,
  kFileUnreadable,  // missing, or cannot be opened or read
  kDigestMismatch,  // the file is not the expected one
  kLoadFailed,      // the system would not load it
  kExportMissing,   // CreateObject or GetHandlerProperty is absent
};

const char* to_string(SevenZipLoadResult result);

// Unpacking one archive (unpack_archive.h).
enum class UnpackError {
  kNone,
  kNoArchive,        // no file at the archive path (never from memory)
  kLibraryUnusable,  // the library given is not loaded
  kNotAnArchive,     // the library cannot open the file as a 7z archive
  kItemMissing,      // `only_item` is not in the archive
  kTooLarge,         // an item is larger than max_item_bytes
  kDiskReserve,      // an item would leave less than the reserve free
  kWriteFailed,      // an item's file cannot be created or written; system_error
  kExtractFailed,    // the library reports that extraction failed
  kStopped,          // the caller asked to stop (UnpackOptions::stop)
};

const char* to_string(UnpackError error);

}  // namespace varnelo
