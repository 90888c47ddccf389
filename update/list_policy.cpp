#include "update/list_policy.h"

#include "format/entry_rules.h"
#include "format/signed_list.h"

namespace varnelo {
namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

RunFailure Unreadable(const ParsedFileList& list) {
  RunFailure failure = Failure(RunError::kListUnreadable);
  failure.list_problem = list.problem;
  failure.list_msgpack_error = list.msgpack_error;
  failure.list_offset = list.offset;
  failure.list_byte = list.byte;
  return failure;
}

// The first of `public_keys` whose signature the list carries into
// `signer`; kListSignature for none, and the check's own failure when the
// system cannot check a signature at all (that is no verdict on the list).
std::optional<RunFailure> FindSigner(std::string_view document,
                                     const std::vector<std::string>& public_keys,
                                     const RunSignatureCheck& check, std::string& signer) {
  const SignedListSplit split = SplitSignedList(document);
  if (split.form != SignedListForm::kSigned) return Failure(RunError::kListSignature);
  for (const std::string& key : public_keys) {
    SignatureVerdict verdict = check(key, split.signed_bytes, split.signature);
    if (verdict.system_failure) return std::move(verdict.system_failure);
    if (verdict.valid) {
      signer = key;
      return std::nullopt;
    }
  }
  return Failure(RunError::kListSignature);
}

// A signed list's time against the kept list's: the kept list was checked
// when it was installed, and a list older than it is an old release served
// again. A time past kLatestPublishedTime is none the publisher writes.
std::optional<RunFailure> CheckPublished(const ParsedFileList& list,
                                         std::optional<uint64_t> kept_published) {
  if (!list.is_signed || !list.published || *list.published > kLatestPublishedTime) {
    return Failure(RunError::kListSignature);
  }
  if (kept_published && *list.published < *kept_published) {
    return Failure(RunError::kListRollback);
  }
  return std::nullopt;
}

// The first entry that cannot be placed faithfully below the install folder:
// a path the entry rule refuses (format/entry_rules.h: leaving the folder,
// names Windows would change, names equal but for letter case, the
// installer's own working files), or a target Windows cannot take.
std::optional<RunFailure> FirstUnplaceableEntry(const std::vector<ListEntry>& entries,
                                                const std::wstring& install_folder) {
  EntryRuleChecker rule;
  for (const ListEntry& entry : entries) {
    const std::u16string path(entry.relative_path.begin(), entry.relative_path.end());
    if (const std::optional<EntryRefusal> refusal = rule.Check(path)) {
      return Failure(RunError::kUnsafePath, entry.relative_path,
                     WideFromUtf8(EntryRefusalReason(*refusal)));
    }
    const std::wstring target = install_folder + entry.relative_path;
    // Without the long-path prefix, Windows takes paths shorter than MAX_PATH.
    if (target.size() >= kMaxPlainPathLength) {
      return Failure(RunError::kTargetPath, target, {}, kPathTooLongError);
    }
  }
  return std::nullopt;
}

}  // namespace

RunFailure ListFailure(const ParsedFileList& list) {
  switch (list.problem) {
    case FileListProblem::kMessagePack:
    case FileListProblem::kNoFiles:
    case FileListProblem::kFilesNotMap:
      return Unreadable(list);
    case FileListProblem::kValueNotText: {
      RunFailure failure = Unreadable(list);
      failure.path = Wide(list.entry_key);
      return failure;
    }
    case FileListProblem::kKeyNotText:
      // A path that cannot be placed, as any other.
      return Failure(RunError::kUnsafePath, Wide(list.entry_key), L"the key is not text");
    case FileListProblem::kSignedRootKeys:
    case FileListProblem::kPublishedNotInteger:
    case FileListProblem::kPublishedNegative:
      // The signed part is not what the maker's publisher signs.
      return Failure(RunError::kListSignature);
    case FileListProblem::kNone:
      break;
  }
  return Failure(RunError::kUnexpected, {}, L"a list without a problem taken for a failure");
}

ListReading ReadFileList(std::string_view document, const ListPolicy& policy,
                         const RunSignatureCheck& check) {
  ListReading reading;
  const bool keyed = !policy.public_keys.empty();
  if (keyed &&
      (reading.failure = FindSigner(document, policy.public_keys, check, reading.signer_key))) {
    return reading;
  }
  const ParsedFileList list = ParseFileList(document);
  if (!list.ok()) {
    reading.failure = ListFailure(list);
    return reading;
  }
  if (keyed && (reading.failure = CheckPublished(list, policy.kept_published))) return reading;

  reading.entries.reserve(list.entries.size());
  for (const FileListEntry& entry : list.entries) {
    reading.entries.push_back({Wide(entry.relative_path), Wide(entry.md5_text)});
  }
  reading.failure = FirstUnplaceableEntry(reading.entries, policy.install_folder);
  if (reading.failure) reading.entries.clear();
  return reading;
}

}  // namespace varnelo
