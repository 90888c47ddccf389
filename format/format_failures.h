// Every way the format layer refuses bytes or a document, in one place: the
// file list, the signed list's framing, the pack index, the list's timestamp
// and its trust rules, binary patches, entry paths. Each enum's names (for
// logs and test output, never for users) are lower-case words joined by
// hyphens, declared beside it and defined in format_failures.cpp. The
// MessagePack reader's own faults are common/common_failures.h's.
#pragma once

#include <cstdint>

#include "common/common_failures.h"

namespace varnelo {

// Why bytes are no file list (format/file_list_reader.h). The signed ones
// apply to documents framed as signed only.
enum class FileListProblem : uint8_t {
  kNone,
  kMessagePack,          // the MessagePack reader refused the bytes: its MsgPackError, offset, byte
  kNoFiles,              // the root is no map with a "files" entry
  kFilesNotMap,          // the "files" entry is not a map
  kKeyNotText,           // entry: a key of "files" that is not a string
  kValueNotText,         // entry: a value of "files" that is not a string
  kSignedRootKeys,       // signed: the root's keys are not "files", "published", "signature"
  kPublishedNotInteger,  // signed: "published" is not an integer
  kPublishedNegative,    // signed: "published" is a negative integer
};
const char* to_string(FileListProblem problem);

// The framing of a list document (format/signed_list.h); kSigned is the
// signed form, every other value says why a document is not in it.
enum class SignedListForm {
  kSigned,
  kTooShort,          // no room for a root map header, an entry and the signature
  kNotThreeEntryMap,  // the root is not a map of exactly three entries (fixmap)
  kNoSignatureAtEnd,  // the bytes at 76 before the end are not the signature's key and header
};
const char* to_string(SignedListForm form);

// Why bytes are no usable pack index (format/pack_index.h).
enum class PackIndexProblem : uint8_t {
  kNone,
  kTruncated,           // shorter than its header and records say
  kWrongMagic,          // not an index of ours
  kUnsupportedVersion,  // a version this build cannot read
  kUnknownFlags,        // a flag bit this build does not know
  kTooManyRecords,      // a count above kMaxPackIndexRecords
  kWrongLength,         // bytes follow the records (and signature)
  kItemOutsidePack,     // an item is empty or reaches past its pack's end
  kPatchOrder,          // patch records not ordered by (old, new), or repeated
};
const char* to_string(PackIndexProblem problem);

// Why bytes are no list timestamp (format/list_timestamp.h).
enum class ListTimestampProblem : uint8_t {
  kNone,
  kWrongSize,      // not one of the two sizes the flags allow
  kWrongMagic,     // not a timestamp of ours
  kUnknownFormat,  // a format this build cannot read
  kUnknownFlags,   // a flag bit this build does not know
  kBadRotation,    // a rotation with number 0 or a key that is no P-256 key's DER
};
const char* to_string(ListTimestampProblem problem);

// Whether a keyed run takes a timestamp (format/list_trust.h).
enum class TimestampVerdict {
  kAccepted,
  kUnreadable,    // not a timestamp (problem says why)
  kBadSignature,  // not signed by the current daily key or the backup key, or
                  // carrying a newer rotation the backup key did not sign
  kExpired,       // expired by the machine's clock
  kOlderVersion,  // older than the last accepted timestamp
};
const char* to_string(TimestampVerdict verdict);

// Why an installation's kept trust cannot be believed (format/list_trust.h).
enum class TrustFloorProblem {
  kNone,
  kDamagedPlace,  // a place holds something that is not a record
  kBadRotation,   // a record's rotation is not signed by the backup key
};
const char* to_string(TrustFloorProblem problem);

// What reading or applying a binary patch found (format/binary_patch.h);
// kNone is success.
enum class BinaryPatchError {
  kNone,
  kTruncatedHeader,     // the patch ends inside its header
  kWrongMagic,          // not a raw patch of ours
  kUnsupportedVersion,  // a format version this build cannot read
  kBadStreamSizes,      // header sizes out of bounds or not adding up
  kNewFileTooLarge,     // the new size is above the caller's maximum
  kOldSizeMismatch,     // the old file is not the size the patch was made from
  kTruncatedPatch,      // the patch ends inside a block
  kBadVarint,           // a varint is too long, above 64 bits or not minimal
  kBadBlockSize,        // a block's control or extra length is out of its bounds
  kBlockMismatch,       // a block's steps do not use exactly its control and extra bytes
  kEmptyStep,           // a step that makes no byte
  kPastNewEnd,          // a step makes bytes past the new size
  kAddPastOldEnd,       // a step adds old bytes from past the old file's end
  kSeekOutOfRange,      // a seek moves the old position before 0 or past the end
  kStreamOverrun,       // the steps use more control, diff or extra bytes than declared
  kTotalsMismatch,      // the steps end before the new size, or control bytes remain after it
  kTrailingBytes,       // bytes follow the last block
  kPatchReadFailed,     // the patch's source failed
  kOldReadFailed,       // the old file's reader failed
  kWriteFailed,         // the new file's sink failed
};
const char* to_string(BinaryPatchError error);

// Why a list may not hold a relative path (format/entry_rules.h says the
// rules; EntryRefusalReason words them for people).
enum class EntryProblem {
  kEmptyPath,
  kLeadingSeparator,    // "\..." or "/...": a path from the root
  kDrive,               // "C:..."
  kNotUtf8,             // only for paths given as UTF-8
  kEmptyName,           // "a\\b", "a\"
  kDotName,             // a component "." or ".."
  kControlCharacter,    // below U+0020, NUL included
  kForbiddenCharacter,  // < > : " / | ? * (and "\" inside one name)
  kTrailingDotOrBlank,
  kDeviceName,
  kUnsafePath,  // refused by IsSafeRelativePath for a reason not named above
  kRemoteNameTooLong,
  kFileList,        // log\files.msgpack
  kWorkingFolder,   // log, or anything below it
  kArchiveLibrary,  // 7z.dll at the top
  kCaseCollision,   // a name differing only in letter case from an earlier path's
  kFileAndFolder,   // a name that is a file in one path and a folder in another
};
const char* to_string(EntryProblem problem);

}  // namespace varnelo
