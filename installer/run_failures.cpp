#include "installer/run_failures.h"

#include "format/repository_contract.h"
#include "installer/user_texts.h"

namespace varnelo {
namespace {

// Fetch-side failures name the relative path they were about; the list's
// own is the list path, its timestamp's the timestamp's.
bool IsAboutTheList(const RunFailure& failure) {
  for (const std::string_view path : {contract::kListRelativePath,
                                      contract::kTimestampRelativePath}) {
    if (failure.path == std::wstring(path.begin(), path.end())) return true;
  }
  return false;
}

ExitCode ExitCodeForFailure(const RunFailure& failure) {
  switch (failure.error) {
    case RunError::kFetch:
    case RunError::kTooSlow:
    case RunError::kTooLarge:
      return IsAboutTheList(failure) ? ExitCode::kList : ExitCode::kArchive;
    case RunError::kListMissing:
    case RunError::kListUnreadable:
    case RunError::kListSignature:
    case RunError::kListRollback:
    case RunError::kListExpired:
    case RunError::kListTimestampSignature:
    case RunError::kListTimestampInvalid:
    case RunError::kListTimestampMismatch:
    case RunError::kTrustRecordDamaged:
    case RunError::kPackIndexSignature:
    case RunError::kPackIndexInvalid:
    case RunError::kUnsafePath:
      return ExitCode::kList;
    case RunError::kUnpack:
    case RunError::kLibraryMismatch:
      return ExitCode::kArchive;
    case RunError::kDigestMismatch:
      return ExitCode::kDigest;
    case RunError::kWorkFolder:
    case RunError::kInstallationLocked:
      return ExitCode::kFolder;
    case RunError::kDeleteTempList:
    case RunError::kLocalFile:
    case RunError::kDiskReserve:
    case RunError::kMove:
    case RunError::kMoveRetry:
    case RunError::kTargetPath:
    case RunError::kSwitchUnfinished:
      return ExitCode::kDisk;
    case RunError::kCancelled:
      return ExitCode::kCancelled;
    case RunError::kCryptoUnavailable:
    case RunError::kThreadStart:
    case RunError::kUnexpected:
      break;
  }
  return ExitCode::kUnexpected;
}

}  // namespace

FailureReport ReportFailure(const RunFailure& failure, std::wstring_view system_text) {
  return {ExitCodeForFailure(failure), RunFailureText(failure, system_text)};
}

// A shortcut that cannot be made is of no kind of its own among the codes:
// the installation's files are in place, the shell refused.
FailureReport ReportFailure(const ShortcutFailure& failure, std::wstring_view system_text) {
  return {ExitCode::kUnexpected, ShortcutFailureText(failure, system_text)};
}

}  // namespace varnelo
