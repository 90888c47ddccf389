/*
 * Turns the bytes of a pack index into the sources a run may use, or into the failure that rules
 * them out. ReadPackSources settles the signature and the parse result first, then matches the
 * index against the list: its digest, its number of archives, each archive's MD5. Pack names are
 * derived only once these checks have passed.
 */
#include "update/pack_sources.h"

#include <algorithm>

#include "platform/ecdsa_p256.h"
#include "platform/win_text.h"

namespace varnelo {

namespace {

PackSourcesReading Invalid(std::wstring detail) {
  PackSourcesReading reading;
  reading.failure = Failure(RunError::kPackIndexInvalid, {}, std::move(detail));
  return reading;
}

}  // namespace

uint64_t MaxPackIndexBytes(size_t entry_count) {
  // The count is widened to 64 bits before multiplying, so the products cannot wrap in a 32-bit
  // size_t; an entry has room for one archive record and 64 patch records.
  const uint64_t bound = kPackIndexHeaderSize + uint64_t{entry_count} * kArchiveRecordSize +
                         uint64_t{entry_count} * 64 * kPatchRecordSize + kPackIndexSignatureSize;
  return std::min(bound, kMaxPackIndexBytes);
}

PackSourcesReading ReadPackSources(std::string_view index_bytes, const Sha256Digest& list_sha256,
                                   const std::vector<ListEntry>& entries,
                                   std::string_view public_key) {
  const ParsedPackIndex parsed = ParsePackIndex(index_bytes);
  if (!public_key.empty()) {
    // No byte of the index is trusted before its signature holds.
    if (!parsed.ok() || !parsed.is_signed ||
        VerifyP256Signature(public_key, parsed.signed_part, parsed.signature) !=
            SignatureCheck::kValid) {
      // Given a key, an index that does not parse ends here too, as a signature failure and not as
      // kPackIndexInvalid.
      PackSourcesReading reading;
      reading.failure = Failure(RunError::kPackIndexSignature);
      return reading;
    }
  }
  if (!parsed.ok()) return Invalid(AsciiToWide(to_string(parsed.problem)));
  if (parsed.index.list_sha256 != list_sha256) return Invalid(L"another list");
  // Must precede the loop, which reads archives[i] for every list position i.
  if (parsed.index.archives.size() != entries.size()) return Invalid(L"archive count");

  PackSources sources;
  sources.listed_md5.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::optional<Md5Digest> listed = Md5DigestFromHex(WideToUtf8(entries[i].expected_md5));
    // A list entry whose text is no digest cannot have its file placed
    // anyway; its archive record is not compared.
    sources.listed_md5.push_back(listed.value_or(Md5Digest{}));
    if (listed && *listed != parsed.index.archives[i].md5) return Invalid(L"archive digest");
  }
  sources.index = parsed.index;
  sources.archive_pack = PackRemoteName(sources.index.archive_pack.sha256);
  // A patch pack of size 0 means there is none, and patch_pack keeps its default.
  if (sources.index.patch_pack.size != 0) {
    sources.patch_pack = PackRemoteName(sources.index.patch_pack.sha256);
  }
  PackSourcesReading reading;
  reading.sources = std::move(sources);
  return reading;
}

}  // namespace varnelo
