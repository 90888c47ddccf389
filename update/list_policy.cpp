#include "update/list_policy.h"

#include <windows.h>

#include "format/entry_rules.h"
#include "format/file_list_reader.h"
#include "format/signed_list.h"
#include "platform/crypto/ecdsa_p256.h"
#include "platform/win_text.h"
#include "update/result_failures.h"

namespace varnelo {
namespace {

// The first of `public_keys` whose signature the list carries into
// `signer`; kListSignature for none, and kCryptoUnavailable when the system
// cannot check a signature at all (that is no verdict on the list).
std::optional<RunFailure> FindSigner(std::string_view document,
                                     const std::vector<std::string>& public_keys,
                                     std::string& signer) {
  const SignedListSplit split = SplitSignedList(document);
  if (split.form != SignedListForm::kSigned) return Failure(RunError::kListSignature);
  for (const std::string& key : public_keys) {
    CngFailure why;
    switch (VerifyP256Signature(key, split.signed_bytes, split.signature, &why)) {
      case SignatureCheck::kValid:
        signer = key;
        return std::nullopt;
      case SignatureCheck::kSystemError:
        return CryptoFailure(why);
      case SignatureCheck::kInvalid:
      case SignatureCheck::kBadKey:
        break;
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
  const bool keyed = !policy.public_keys.empty();
  if (keyed && (reading.failure = FindSigner(document, policy.public_keys, reading.signer_key))) {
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
    reading.entries.push_back({ToWide(entry.relative_path), ToWide(entry.md5_text)});
  }
  reading.failure = FirstUnplaceableEntry(reading.entries, policy.install_folder);
  if (reading.failure) reading.entries.clear();
  return reading;
}

}  // namespace varnelo
