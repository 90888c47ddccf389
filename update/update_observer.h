// What an update run tells whoever started it, and how a run fails.
#pragma once

#include <cstdint>
#include <string>

namespace varnelo {

// Why a run, or the preparation of the archive library, stopped. Each kind
// has one text for the user (installer/run_messages.h); `path`, `detail` and
// `system_error` fill it in.
enum class RunError {
  kDeleteTempList,     // path: the stale temporary list that cannot be deleted
  kWorkFolder,         // path: a folder that cannot be made; system_error
  kFetch,              // path: the relative path (or "7z.dll"); detail: the HTTP client's text
  kLocalFile,          // path: the local file that cannot be created or written; system_error
  kDiskReserve,        // path: the file whose fetch or unpacking would fill the volume
  kTooSlow,            // path: the relative path whose transfer is too slow
  kTooLarge,           // path: the relative path whose archive or file exceeds its bound
  kListMissing,        // the list fetch brought no file
  kListUnreadable,     // detail: the reader's text, or why the list has no usable entries
  kListSignature,      // the list lacks the maker's valid signature (keyed builds only)
  kListRollback,       // the signed list is older than the one last installed
  kUnsafePath,         // path: the list key that may not be installed
  kUnpack,             // path: the relative path whose archive did not unpack
  kLibraryMismatch,    // 7z.dll is not the library the program is built for
  kDigestMismatch,     // path: the relative path whose unpacked file has another digest
  kMove,               // path: the relative path; system_error of the first move
  kMoveRetry,          // path: the relative path; system_error of the retried move
  kTargetPath,         // path: the target path that Windows cannot take; system_error
  kUnexpected,         // detail: what went wrong, in the system's or library's words
};

struct RunFailure {
  RunError error = RunError::kUnexpected;
  std::wstring path;
  std::wstring detail;
  uint32_t system_error = 0;  // a Windows error code, 0 when none
};

inline RunFailure Failure(RunError error, std::wstring path = {}, std::wstring detail = {},
                          uint32_t system_error = 0) {
  return RunFailure{error, std::move(path), std::move(detail), system_error};
}

// Receives the events of a run, on the worker's thread; the worker waits for
// each call to return. A run reports either OnRunCompleted or at most one
// OnRunFailed, each as its last event; a run that was asked to stop before it
// began reports nothing.
class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  // The list is read and holds `entry_count` entries (0 for an empty list).
  virtual void OnRunStarted(int entry_count) = 0;
  // The entry at `index` (list order) is in place.
  virtual void OnEntryDone(int index) = 0;
  // Every entry is in place and the list is kept.
  virtual void OnRunCompleted(int entry_count) = 0;
  virtual void OnRunFailed(const RunFailure& failure) = 0;
};

}  // namespace varnelo
