/*
 * Maps failure and verdict values to fixed names through overloads of one function, picked by the
 * argument's enum type. The pointer handed back is to a string literal, so it stays valid for the
 * whole run, is never null and must not be freed. Nothing is stored between calls. The switches
 * carry no default label, which lets a compiler that warns about unhandled enumerators point out
 * one added to the header without a name here; a value that matches no case falls through to "?".
 */
#include "format/format_failures.h"

namespace varnelo {

const char* to_string(FileListProblem problem) {
  switch (problem) {
    case FileListProblem::kNone: return "none";
    case FileListProblem::kMessagePack: return "messagepack";
    case FileListProblem::kNoFiles: return "no-files";
    case FileListProblem::kFilesNotMap: return "files-not-map";
    case FileListProblem::kKeyNotText: return "key-not-text";
    case FileListProblem::kValueNotText: return "value-not-text";
    case FileListProblem::kSignedRootKeys: return "signed-root-keys";
    case FileListProblem::kPublishedNotInteger: return "published-not-integer";
    case FileListProblem::kPublishedNegative: return "published-negative";
  }
  // Reached for a number cast to the enum that matches no enumerator. Returning text here keeps a
  // log line printable, where running off the end of the function would be undefined behaviour.
  return "?";
}

// This enum has no "none": the good outcome is "signed", so code that looks for failures in this
// text must not compare it with "none".
const char* to_string(SignedListForm form) {
  switch (form) {
    case SignedListForm::kSigned: return "signed";
    case SignedListForm::kTooShort: return "too-short";
    case SignedListForm::kNotThreeEntryMap: return "not-three-entry-map";
    case SignedListForm::kNoSignatureAtEnd: return "no-signature-at-end";
  }
  return "?";
}

// Some names here also occur in other overloads: "wrong-magic" is shared with list timestamps and
// binary patches, "unknown-flags" with list timestamps. A log line therefore has to say which
// document was being read, as the name alone does not tell.
const char* to_string(PackIndexProblem problem) {
  switch (problem) {
    case PackIndexProblem::kNone: return "none";
    case PackIndexProblem::kTruncated: return "truncated";
    case PackIndexProblem::kWrongMagic: return "wrong-magic";
    case PackIndexProblem::kUnsupportedVersion: return "unsupported-version";
    case PackIndexProblem::kUnknownFlags: return "unknown-flags";
    case PackIndexProblem::kTooManyRecords: return "too-many-records";
    case PackIndexProblem::kWrongLength: return "wrong-length";
    // This name and the next are worded more fully than their enumerators, so searching the
    // sources for a name derived mechanically from the enumerator will not find them.
    case PackIndexProblem::kItemOutsidePack: return "item-outside-its-pack";
    case PackIndexProblem::kPatchOrder: return "patch-records-out-of-order";
  }
  return "?";
}

const char* to_string(ListTimestampProblem problem) {
  switch (problem) {
    case ListTimestampProblem::kNone: return "none";
    case ListTimestampProblem::kWrongSize: return "wrong-size";
    case ListTimestampProblem::kWrongMagic: return "wrong-magic";
    case ListTimestampProblem::kUnknownFormat: return "unknown-format";
    case ListTimestampProblem::kUnknownFlags: return "unknown-flags";
    // Worded apart from the "bad-rotation" of TrustFloorProblem: here the rotation's form is at
    // fault, there the backup key's signature on a kept one.
    case ListTimestampProblem::kBadRotation: return "bad-key-rotation";
  }
  return "?";
}

// A verdict of "unreadable" does not carry the cause; a useful message also prints the
// ListTimestampProblem that CheckListTimestamp returns beside it.
const char* to_string(TimestampVerdict verdict) {
  switch (verdict) {
    case TimestampVerdict::kAccepted: return "accepted";
    case TimestampVerdict::kUnreadable: return "unreadable";
    case TimestampVerdict::kBadSignature: return "bad-signature";
    case TimestampVerdict::kExpired: return "expired";
    case TimestampVerdict::kOlderVersion: return "older-version";
  }
  return "?";
}

const char* to_string(TrustFloorProblem problem) {
  switch (problem) {
    case TrustFloorProblem::kNone: return "none";
    case TrustFloorProblem::kDamagedPlace: return "damaged-place";
    case TrustFloorProblem::kBadRotation: return "bad-rotation";
  }
  return "?";
}

// The last three names report input or output that failed, while those between "none" and them
// report a patch, or an old file, that does not fit.
const char* to_string(BinaryPatchError error) {
  switch (error) {
    case BinaryPatchError::kNone: return "none";
    case BinaryPatchError::kTruncatedHeader: return "truncated-header";
    case BinaryPatchError::kWrongMagic: return "wrong-magic";
    case BinaryPatchError::kUnsupportedVersion: return "unsupported-version";
    case BinaryPatchError::kBadStreamSizes: return "bad-stream-sizes";
    case BinaryPatchError::kNewFileTooLarge: return "new-file-too-large";
    case BinaryPatchError::kOldSizeMismatch: return "old-size-mismatch";
    case BinaryPatchError::kTruncatedPatch: return "truncated-patch";
    case BinaryPatchError::kBadVarint: return "bad-varint";
    case BinaryPatchError::kBadBlockSize: return "bad-block-size";
    case BinaryPatchError::kBlockMismatch: return "block-mismatch";
    case BinaryPatchError::kEmptyStep: return "empty-step";
    case BinaryPatchError::kPastNewEnd: return "past-new-end";
    case BinaryPatchError::kAddPastOldEnd: return "add-past-old-end";
    case BinaryPatchError::kSeekOutOfRange: return "seek-out-of-range";
    case BinaryPatchError::kStreamOverrun: return "stream-overrun";
    case BinaryPatchError::kTotalsMismatch: return "totals-mismatch";
    case BinaryPatchError::kTrailingBytes: return "trailing-bytes";
    case BinaryPatchError::kPatchReadFailed: return "patch-read-failed";
    case BinaryPatchError::kOldReadFailed: return "old-read-failed";
    case BinaryPatchError::kWriteFailed: return "write-failed";
  }
  return "?";
}

// There is no success value in this enum, so a caller has to express "no problem" outside it, and
// a value of 0 already means an empty path.
const char* to_string(EntryProblem problem) {
  switch (problem) {
    case EntryProblem::kEmptyPath: return "empty-path";
    case EntryProblem::kLeadingSeparator: return "leading-separator";
    case EntryProblem::kDrive: return "drive";
    case EntryProblem::kNotUtf8: return "not-utf8";
    case EntryProblem::kEmptyName: return "empty-name";
    case EntryProblem::kDotName: return "dot-name";
    case EntryProblem::kControlCharacter: return "control-character";
    case EntryProblem::kForbiddenCharacter: return "forbidden-character";
    case EntryProblem::kTrailingDotOrBlank: return "trailing-dot-or-blank";
    case EntryProblem::kDeviceName: return "device-name";
    case EntryProblem::kUnsafePath: return "unsafe-path";
    case EntryProblem::kRemoteNameTooLong: return "remote-name-too-long";
    case EntryProblem::kFileList: return "file-list";
    case EntryProblem::kWorkingFolder: return "working-folder";
    case EntryProblem::kArchiveLibrary: return "archive-library";
    case EntryProblem::kCaseCollision: return "case-collision";
    case EntryProblem::kFileAndFolder: return "file-and-folder";
  }
  return "?";
}

}  // namespace varnelo
