/*
 * Turns the bytes of a fetched pack index into the sources a run may draw on, or into a single
 * failure with a detail text. ReadPackSources parses once and then passes the result through gates
 * in a fixed order: the signature when a key is given, readability, the list's digest, the number
 * of archives, and each entry's MD5. The first gate that refuses ends the reading, and the sources
 * are handed out only after the last one. MaxPackIndexBytes derives a size bound from the number
 * of entries.
 */
#include "update/fetching/pack_sources.h"

#include <algorithm>
#include <string>

#include "common/hex_text.h"

namespace varnelo {

namespace {

// A refusal, with which check refused the index in `detail` (for the log).
PackSourcesReading Refused(RunError error, std::string detail) {
  PackSourcesReading reading;
  reading.failure = Failure(error, {}, WideFromUtf8(detail));
  return reading;
}

PackSourcesReading Invalid(std::string detail) {
  return Refused(RunError::kPackIndexInvalid, std::move(detail));
}

}  // namespace

uint64_t MaxPackIndexBytes(size_t entry_count) {
  // Each count is widened to 64 bits before it is multiplied, so that a 32-bit size_t does not
  // wrap. One entry gives the header, one archive record, 64 patch records and the signature.
  const uint64_t bound = kPackIndexHeaderSize + uint64_t{entry_count} * kArchiveRecordSize +
                         uint64_t{entry_count} * 64 * kPatchRecordSize + kPackIndexSignatureSize;
  return std::min(bound, kMaxPackIndexBytes);
}

PackSourcesReading ReadPackSources(std::string_view index_bytes, const Sha256Digest& list_sha256,
                                   const std::vector<ListEntry>& entries,
                                   std::string_view public_key, const RunSignatureCheck& check) {
  const ParsedPackIndex parsed = ParsePackIndex(index_bytes);
  if (!public_key.empty()) {
    // No byte of the index is trusted before its signature holds.
    const auto unsigned_because = [](std::string why) {
      return Refused(RunError::kPackIndexSignature, std::move(why));
    };
    // With a key, an unreadable index counts as a signature failure, so the kPackIndexInvalid for
    // unreadable bytes further down is reached only without one.
    if (!parsed.ok()) {
      return unsigned_because(std::string("no signature to check: unreadable, ") +
                              to_string(parsed.problem));
    }
    if (!parsed.is_signed) return unsigned_because("not signed");
    SignatureVerdict verdict = check(public_key, parsed.signed_part, parsed.signature);
    // Tested before `valid`, or a system that cannot check would be reported as a bad signature.
    if (verdict.system_failure) {
      // No verdict on the index: the system cannot check a signature.
      PackSourcesReading reading;
      reading.failure = std::move(verdict.system_failure);
      return reading;
    }
    if (!verdict.valid) {
      return unsigned_because("the signature is not the list key's over these bytes");
    }
  }
  if (!parsed.ok()) return Invalid(std::string("unreadable, ") + to_string(parsed.problem));
  if (parsed.index.list_sha256 != list_sha256) {
    return Invalid("the index of another list, SHA-256 " + HexText(parsed.index.list_sha256) +
                   ", not " + HexText(list_sha256));
  }
  // Equal counts keep archives[i] in range in the loop below.
  if (parsed.index.archives.size() != entries.size()) {
    return Invalid(std::to_string(parsed.index.archives.size()) + " archives for a list of " +
                   std::to_string(entries.size()) + " entries");
  }

  PackSources sources;
  sources.listed_md5.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each entry adds one element, digest or not, so that position i of listed_md5 stays entry i.
    const std::optional<Md5Digest> listed = Md5DigestFromHex(Utf8FromWide(entries[i].expected_md5));
    // A list entry whose text is no digest cannot have its file placed
    // anyway; its archive record is not compared.
    sources.listed_md5.push_back(listed.value_or(Md5Digest{}));
    if (listed && *listed != parsed.index.archives[i].md5) {
      return Invalid("the archive of " + Utf8FromWide(entries[i].relative_path) + " has MD5 " +
                     HexText(parsed.index.archives[i].md5) + ", the list " +
                     Utf8FromWide(entries[i].expected_md5));
    }
  }
  sources.index = parsed.index;
  sources.archive_pack = PackRemoteName(sources.index.archive_pack.sha256);
  // A size of zero means there are no patches, and the name stays empty.
  if (sources.index.patch_pack.size != 0) {
    sources.patch_pack = PackRemoteName(sources.index.patch_pack.sha256);
  }
  PackSourcesReading reading;
  reading.sources = std::move(sources);
  return reading;
}

}  // namespace varnelo
