#include "update/list_policy.h"

#include <windows.h>

#include "common/entry_rules.h"
#include "platform/ecdsa_p256.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "common/msgpack_reader.h"
#include "common/signed_list.h"

namespace varnelo {
namespace {

RunFailure Unreadable(ListProblem problem, uint64_t offset = 0, uint8_t byte = 0) {
  RunFailure failure = Failure(RunError::kListUnreadable);
  failure.list_problem = problem;
  failure.list_offset = offset;
  failure.list_byte = byte;
  return failure;
}

std::optional<RunFailure> LoadList(std::string_view document, MsgPackNode& list) {
  const MsgPackLoadResult loaded = list.LoadFromBytes(document);
  switch (loaded.error) {
    case MsgPackError::kNone:
      return std::nullopt;
    case MsgPackError::kReservedType:
      return Unreadable(ListProblem::kReservedType, loaded.offset);
    case MsgPackError::kInvalidUtf8:
      return Unreadable(ListProblem::kInvalidUtf8, loaded.offset, loaded.byte);
    case MsgPackError::kTruncated:
      return Unreadable(ListProblem::kTruncated, loaded.offset);
    case MsgPackError::kTooManyElements:
      return Unreadable(ListProblem::kTooManyElements, loaded.offset);
    case MsgPackError::kTooDeep:
      return Unreadable(ListProblem::kTooDeep, loaded.offset);
    case MsgPackError::kOutOfMemory:
      break;
  }
  return Unreadable(ListProblem::kOutOfMemory);
}

// The "published" time of a signed list; nullopt when it has none.
std::optional<int64_t> PublishedTime(const MsgPackNode& list) {
  const MsgPackNode* published = list.ItemByName(u"published");
  if (published == nullptr || published->DataType() != MsgPackType::kInteger ||
      published->AsInt64() < 0) {
    return std::nullopt;
  }
  return published->AsInt64();
}

bool VerifiedSignature(std::string_view document, const std::string& public_key) {
  const SignedListSplit split = SplitSignedList(document);
  return split.form == SignedListForm::kSigned &&
         VerifyP256Signature(public_key, split.signed_bytes, split.signature) ==
             SignatureCheck::kValid;
}

// Exactly "files", "published", "signature", in that order: the signature
// covers the first two, and nothing else is read. The kept list was checked
// when it was installed; a list older than it is an old release served again.
std::optional<RunFailure> CheckSignedShape(const MsgPackNode& list,
                                           const std::wstring& kept_list_path) {
  const bool well_formed = list.DataType() == MsgPackType::kMap && list.Count() == 3 &&
                           list.Items(0)->KeyAsString() == u"files" &&
                           list.Items(1)->KeyAsString() == u"published" &&
                           list.Items(2)->KeyAsString() == u"signature";
  const std::optional<int64_t> published = PublishedTime(list);
  if (!well_formed || !published) return Failure(RunError::kListSignature);

  std::string kept_document;
  if (!FileExists(kept_list_path) ||
      ReadWholeFile(kept_list_path, kMaxListBytes, kept_document) != 0) {
    return std::nullopt;
  }
  MsgPackNode kept;
  if (!kept.LoadFromBytes(kept_document).ok()) return std::nullopt;
  const std::optional<int64_t> kept_published = PublishedTime(kept);
  if (kept_published && *published < *kept_published) return Failure(RunError::kListRollback);
  return std::nullopt;
}

// The first entry that cannot be placed faithfully below the install folder:
// a key that is no text, a path the entry rule refuses (common/entry_rules.h:
// leaving the folder, names Windows would change, names equal but for letter
// case, the installer's own working files), or a target Windows cannot take.
std::optional<RunFailure> FirstUnplaceableEntry(const MsgPackNode& files,
                                                const std::vector<ListEntry>& entries,
                                                const std::wstring& install_folder) {
  EntryRuleChecker rule;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ListEntry& entry = entries[i];
    if (files.Items(static_cast<int>(i))->KeyType() != MsgPackType::kString) {
      return Failure(RunError::kUnsafePath, entry.relative_path, L"the key is not text");
    }
    if (const std::optional<EntryRefusal> refusal = rule.Check(FromWide(entry.relative_path))) {
      return Failure(RunError::kUnsafePath, entry.relative_path,
                     Utf8ToWide(EntryRefusalReason(*refusal)));
    }
    const std::wstring target = install_folder + entry.relative_path;
    // Without the long-path prefix, Windows takes paths shorter than MAX_PATH.
    if (target.size() >= MAX_PATH) {
      return Failure(RunError::kTargetPath, target, {}, ERROR_FILENAME_EXCED_RANGE);
    }
  }
  return std::nullopt;
}

}  // namespace

ListReading ReadFileList(std::string_view document, const ListPolicy& policy) {
  ListReading reading;
  const bool keyed = !policy.public_key.empty();
  if (keyed && !VerifiedSignature(document, policy.public_key)) {
    reading.failure = Failure(RunError::kListSignature);
    return reading;
  }
  MsgPackNode list;
  if ((reading.failure = LoadList(document, list))) return reading;
  if (keyed && (reading.failure = CheckSignedShape(list, policy.kept_list_path))) return reading;

  const MsgPackNode* files = list.ItemByName(u"files");
  if (files == nullptr) {
    reading.failure = Unreadable(ListProblem::kNoFiles);
    return reading;
  }
  if (files->DataType() != MsgPackType::kMap) {
    reading.failure = Unreadable(ListProblem::kFilesNotMap);
    return reading;
  }
  const int count = files->Count();
  reading.entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const MsgPackNode* entry = files->Items(i);
    reading.entries.push_back({ToWide(entry->KeyAsString()), ToWide(entry->AsString())});
  }
  reading.failure = FirstUnplaceableEntry(*files, reading.entries, policy.install_folder);
  if (reading.failure) reading.entries.clear();
  return reading;
}

}  // namespace varnelo
