// What an update run tells whoever started it, and how a run fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/common_failures.h"
#include "format/format_failures.h"
#include "http/host_port.h"
#include "http/proxy_route.h"
#include "http/transfer_failure.h"

namespace varnelo {

// Why a run, or the preparation of the archive library, stopped. Each kind
// has one text for the user (installer/user_texts.h); `path`, `detail` and
// `system_error` fill it in.
enum class RunError {
  kDeleteTempList,     // path: the stale temporary list that cannot be deleted
  kWorkFolder,         // path: a folder that cannot be made; system_error
  kFetch,              // path: the relative path (or "7z.dll"); transfer: what went wrong
  kLocalFile,          // path: the local file that cannot be created, read or written; system_error
  kDiskReserve,        // path: the file whose fetch or unpacking would fill the volume
  kTooSlow,            // path: the relative path whose transfer is too slow
  kTooLarge,           // path: the relative path whose archive or file exceeds its bound
  kListMissing,        // the list fetch brought no file
  kListUnreadable,     // list_problem (list_msgpack_error, list_offset, list_byte) say why
  kListSignature,      // the list lacks the maker's valid signature (keyed builds), or is
                       // framed as signed without the signed shape
  kListRollback,       // the signed list is older than the one last installed; detail
                       // "timestamp": its timestamp is older than the last accepted
  kListExpired,        // the list's timestamp has expired; path: its expiry, detail: the
                       // machine's time (both as UtcTimeText, format/list_timestamp.h)
  kListTimestampSignature,  // the list's timestamp lacks a valid signature by the maker's keys
  kListTimestampInvalid,    // the list's timestamp cannot be read; detail: why
  kListTimestampMismatch,   // the list is not the one its timestamp names
  kInstallationLocked,      // path: the folder of the installation that this process may not
                            // change (made by a program started as administrator); system_error
  kTrustRecordDamaged,      // path: the place of the installation's record of accepted
                            // keys and versions that is there but cannot be believed
  kPackIndexSignature, // the packs' index lacks the maker's valid signature (keyed builds)
  kPackIndexInvalid,   // the packs' index cannot be read or does not fit its list; detail: why
  kUnsafePath,         // path: the list key that may not be installed; detail: the rule it breaks
  kUnpack,             // path: the relative path whose archive cannot be opened or unpacked
  kLibraryMismatch,    // 7z.dll is not the library the program is built for
  kDigestMismatch,     // path: the relative path whose unpacked file has another digest
  kMove,               // path: the relative path; system_error of the first move
  kMoveRetry,          // path: the relative path; system_error of the retried move
  kTargetPath,         // path: the target path that Windows cannot take; system_error
  kSwitchUnfinished,   // an update's switch between releases cannot be brought to an end
                       // (a file held open by another program); path: the file, relative
                       // to the install folder, or the journal; system_error
  kCryptoUnavailable,  // the system's cryptography (CNG) cannot be used, so no digest or
                       // signature can be checked; path: "bcrypt.dll", system_error,
                       // detail: the call that failed, for the log
  kThreadStart,        // a helper thread of the run cannot be started; system_error (0 when
                       // the system gave none), detail: the C++ library's words, for the log
  kCancelled,          // the run was asked to stop (the window closed)
  kUnexpected,         // system_error (e.g. ERROR_NOT_ENOUGH_MEMORY) or detail: what went wrong
};

struct RunFailure {
  RunError error = RunError::kUnexpected;
  std::wstring path;
  std::wstring detail;
  uint32_t system_error = 0;  // a Windows error code, 0 when none
  TransferFailure transfer;   // kFetch
  // kListUnreadable: why the list reader refused the list (kMessagePack,
  // kNoFiles, kFilesNotMap, kValueNotText with `path` the entry), and where.
  FileListProblem list_problem = FileListProblem::kNone;
  MsgPackError list_msgpack_error = MsgPackError::kNone;  // with kMessagePack
  uint64_t list_offset = 0;
  uint8_t list_byte = 0;
};

inline RunFailure Failure(RunError error, std::wstring path = {}, std::wstring detail = {},
                          uint32_t system_error = 0) {
  RunFailure failure;
  failure.error = error;
  failure.path = std::move(path);
  failure.detail = std::move(detail);
  failure.system_error = system_error;
  return failure;
}

// The run's wide texts (UTF-16 code units, as Windows takes them) from
// UTF-8 and back, the same on every platform: for the paths and details a
// failure carries that come from the lists' UTF-8 and the readers' words,
// which are well-formed (a byte that is not becomes U+FFFD).
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// Names of the kinds, for logs and test output (not for users).
const char* to_string(RunError error);
// One line with the kind, the path and whatever else the failure carries.
std::string to_string(const RunFailure& failure);

// What the fetch side is doing, for a line of text beside the progress.
enum class FetchPhase {
  kFetching,        // a resource's body is arriving
  kChecking,        // the installed files are being checked against the list
  kWaitingToRetry,  // a failed try waits before the next
};

const char* to_string(FetchPhase phase);

struct FetchActivity {
  FetchPhase phase = FetchPhase::kFetching;
  // The entry (list order) whose archive is fetched; -1 for the list or 7z.dll.
  int entry = -1;
  int entry_count = 0;  // 0 before the list is read
  std::wstring relative_path;  // of the entry, or of the list, or "7z.dll"
  // Body bytes the run has fetched so far, and those plus what the
  // resources under way still announce (Content-Length); a run does not know
  // the size of an archive before its answer comes.
  uint64_t run_bytes = 0;
  uint64_t run_known_total = 0;
  unsigned retry = 0;        // kWaitingToRetry: 1 for the first retry
  uint32_t retry_delay_ms = 0;
};

// Receives the events of a run, on the worker's thread. The worker does not
// wait for the window: an observer hands events on (posts them) and returns.
// A run reports OnArchiveLibraryReady, OnRunStarted, then OnEntryDone per
// entry in list order, and ends with exactly one OnRunCompleted or
// OnRunFailed as its last event (a run that fails may skip the others).
class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  // The run's 7z.dll is in place and checked (its first step); the list
  // comes next.
  virtual void OnArchiveLibraryReady() {}
  // Before the host's OnProxyRoute: finding its route ran past the lookup's
  // bound (proxy/proxy_config.h's kProxyLookupBound), and the scripts
  // still running were taken as no answer.
  virtual void OnProxyLookupTimedOut(const HostPort& host) { (void)host; }
  // Before any fetch, per host of the run: the route its requests take
  // (only when the run was given a way to choose one).
  virtual void OnProxyRoute(const HostPort& host, const ProxyRoute& route) {
    (void)host;
    (void)route;
  }
  // `host`'s answer for `resource` was refused (a list's timestamp that is
  // stale, unreadable or not the maker's), and the run went on to the next
  // host or ended: why, for the log.
  virtual void OnAnswerRefused(const HostPort& host, std::wstring_view resource,
                               const RunFailure& why) {
    (void)host;
    (void)resource;
    (void)why;
  }
  // The list is read and holds `entry_count` entries (0 for an empty list).
  virtual void OnRunStarted(int entry_count) = 0;
  // The entry at `index` (list order) is in place.
  virtual void OnEntryDone(int index) = 0;
  // Every entry is in place and the list is kept.
  virtual void OnRunCompleted(int entry_count) = 0;
  virtual void OnRunFailed(const RunFailure& failure) = 0;
  // What the fetch side does, told often (on every piece of a body) from
  // the thread that fetches; before OnRunStarted for the list and 7z.dll.
  virtual void OnFetchActivity(const FetchActivity& activity) { (void)activity; }
};

}  // namespace varnelo
