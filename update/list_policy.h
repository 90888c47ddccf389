// What a run accepts as its file list, decided before anything but the list
// is fetched: the maker's signature (keyed builds), the list's shape, that it
// is not older than the one installed last, and that every entry can be
// placed faithfully below the install folder. Platform-free but for the
// reading with the system's signature checks (system_signatures.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/file_list_reader.h"
#include "update/update_observer.h"

namespace varnelo {

// A list larger than this is refused before it is read.
inline constexpr uint64_t kMaxListBytes = 64ull << 20;

// Windows takes a target path shorter than this without the long-path
// prefix (MAX_PATH); a longer one fails with kPathTooLongError
// (ERROR_FILENAME_EXCED_RANGE).
inline constexpr size_t kMaxPlainPathLength = 260;
inline constexpr uint32_t kPathTooLongError = 206;

struct ListEntry {
  std::wstring relative_path;
  std::wstring expected_md5;
};

struct [[nodiscard]] ListReading {
  std::vector<ListEntry> entries;  // in list order
  // A keyed policy's key whose signature the list carries: the one its
  // packs' index must be signed by too.
  std::string signer_key;
  std::optional<RunFailure> failure;
};

struct ListPolicy {
  // The DER SubjectPublicKeyInfo of the maker's P-256 keys whose signature
  // a list may carry (list_trust.h says which they are); none: lists are
  // taken unsigned, as they come.
  std::vector<std::string> public_keys;
  // "published" of the list kept by the last run that completed, as the
  // caller read it (format/file_list_reader.h); a signed list older than it
  // is refused. nullopt: no kept list, or one without a time.
  std::optional<uint64_t> kept_published;
  // Entries are placed below it (ending in a backslash).
  std::wstring install_folder;
};

// One signature's check as a run takes it: `valid` when `signature` (r then
// s) is that of `public_key` (DER) over the SHA-256 of `message`. With
// `system_failure` the system cannot check a signature at all, which is no
// verdict on what was signed: the run ends with it.
struct SignatureVerdict {
  bool valid = false;
  std::optional<RunFailure> system_failure;
};
using RunSignatureCheck = std::function<SignatureVerdict(
    std::string_view public_key, std::string_view message, std::string_view signature)>;

// Reads a fetched list document. A keyed policy trusts no byte of it before
// its signature holds. Fails with kListSignature (also for a document framed
// as signed without the signed shape, keyed or not), kListRollback,
// kListUnreadable (list_problem says why; for kValueNotText, path is the
// entry's), kUnsafePath (a key that is not text, with its text where it has
// one; else the first entry that cannot be placed, with its path),
// kTargetPath, or, keyed, kCryptoUnavailable when the system cannot check a
// signature at all. The signatures are checked through the system's
// cryptography (Windows presets only).
ListReading ReadFileList(std::string_view document, const ListPolicy& policy);

// The same reading with the signatures checked by `check` (asked only by a
// keyed policy): the failure a check reports for the system ends the
// reading as it is.
ListReading ReadFileList(std::string_view document, const ListPolicy& policy,
                         const RunSignatureCheck& check);

// A list the reader refused (`list.problem` set): how the run words each of
// its problems.
[[nodiscard]] RunFailure ListFailure(const ParsedFileList& list);

}  // namespace varnelo
