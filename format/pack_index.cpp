/*
 * Converts a pack index between its binary form and records, and builds the remote names of packs
 * and indexes. ParsePackIndex works through head, fixed fields, counts, exact length, records and
 * signature in that order, since the later reads rely on the earlier checks. FindPatch depends on
 * the patch order that parsing enforces. EncodePackIndex writes the same layout field by field but
 * checks nothing, so a change to the layout must be made on both sides.
 */
#include "format/pack_index.h"

#include <algorithm>
#include <tuple>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/hex_text.h"
#include "format/binary_document.h"

namespace varnelo {

namespace {

constexpr DocumentKind kPackIndexKind{kPackIndexMagic, kPackIndexVersion, kPackIndexSigned};
constexpr DocumentHeadProblems<PackIndexProblem> kHeadProblems{
    PackIndexProblem::kWrongMagic, PackIndexProblem::kUnsupportedVersion,
    PackIndexProblem::kUnknownFlags};
// The total length below is counted with kPackIndexSignatureSize, while the split uses code shared
// with other documents; the build stops if the two sizes drift apart.
static_assert(kDocumentSignatureSize == kPackIndexSignatureSize);

PackItem ReadItem(ByteReader& reader) {
  PackItem item;
  item.offset = reader.U64();
  item.size = reader.U64();
  item.sha256 = reader.Bytes<32>();
  return item;
}

void WriteItem(const PackItem& item, ByteWriter& writer) {
  writer.U64(item.offset);
  writer.U64(item.size);
  writer.Bytes(item.sha256);
}

// Subtracts instead of adding, because offset + size could wrap around 64 bits. The offset test
// comes first and keeps pack.size - item.offset from going below zero. In a pack of 100 bytes,
// offset 90 with size 10 passes and size 11 fails. A pack of size 0 admits no item.
bool InsidePack(const PackItem& item, const PackFile& pack) {
  return item.size > 0 && item.offset <= pack.size && item.size <= pack.size - item.offset;
}

// A tuple of references into the record, so the record must outlive it. Parsing and searching both
// compare through it and so agree on the order: old MD5 first, then new.
auto PatchKey(const PackPatchRecord& record) { return std::tie(record.old_md5, record.new_md5); }

}  // namespace

const PackPatchRecord* PackIndex::FindPatch(const Md5Digest& old_md5,
                                            const Md5Digest& new_md5) const {
  PackPatchRecord key;
  key.old_md5 = old_md5;
  key.new_md5 = new_md5;
  // The search lands on the first patch not below the key, which may be another pair, hence the
  // equality test after it. The returned pointer leads into `patches` and dies when that vector is
  // changed or destroyed.
  const auto found = std::lower_bound(
      patches.begin(), patches.end(), key,
      [](const PackPatchRecord& a, const PackPatchRecord& b) { return PatchKey(a) < PatchKey(b); });
  if (found == patches.end() || PatchKey(*found) != PatchKey(key)) return nullptr;
  return &*found;
}

ParsedPackIndex ParsePackIndex(std::string_view bytes) {
  ParsedPackIndex parsed;
  // Resets the whole result first, so a failure met halfway through the records hands out no
  // partly filled index.
  const auto fail = [&parsed](PackIndexProblem problem) {
    parsed = ParsedPackIndex{};
    parsed.problem = problem;
    return std::move(parsed);
  };
  // Tested before the length, so a foreign file of 20 bytes is reported as kWrongMagic, not
  // kTruncated; with fewer than 8 bytes the magic can't be judged and kTruncated is the answer.
  if (bytes.size() >= kPackIndexMagic.size() &&
      bytes.substr(0, kPackIndexMagic.size()) != kPackIndexMagic) {
    return fail(PackIndexProblem::kWrongMagic);
  }
  if (bytes.size() < kPackIndexHeaderSize) return fail(PackIndexProblem::kTruncated);
  ByteReader reader(bytes);
  uint32_t flags = 0;
  if (const auto problem = ReadDocumentHead(reader, kPackIndexKind, kHeadProblems, &flags)) {
    return fail(*problem);
  }
  PackIndex& index = parsed.index;
  index.list_sha256 = reader.Bytes<32>();
  index.archive_pack.sha256 = reader.Bytes<32>();
  index.archive_pack.size = reader.U64();
  index.patch_pack.sha256 = reader.Bytes<32>();
  index.patch_pack.size = reader.U64();
  const uint32_t archive_count = reader.U32();
  const uint32_t patch_count = reader.U32();
  // Bounds the counts before they size any allocation.
  if (archive_count > kMaxPackIndexRecords || patch_count > kMaxPackIndexRecords) {
    return fail(PackIndexProblem::kTooManyRecords);
  }
  parsed.is_signed = (flags & kPackIndexSigned) != 0;
  // Widened to 64 bits before multiplying. Two archives and one patch end at 136 + 2 * 64 + 80 =
  // 344; a signed index is then 408 bytes long, and 407 or 409 are refused.
  const uint64_t records_end = kPackIndexHeaderSize + uint64_t{archive_count} * kArchiveRecordSize +
                               uint64_t{patch_count} * kPatchRecordSize;
  const uint64_t total = records_end + (parsed.is_signed ? kPackIndexSignatureSize : 0);
  if (bytes.size() < total) return fail(PackIndexProblem::kTruncated);
  if (bytes.size() > total) return fail(PackIndexProblem::kWrongLength);

  // Every record is there (the length above), so the reads below stay in bounds.
  index.archives.reserve(archive_count);
  for (uint32_t i = 0; i < archive_count; ++i) {
    PackArchiveRecord archive;
    archive.md5 = reader.Bytes<16>();
    archive.item = ReadItem(reader);
    if (!InsidePack(archive.item, index.archive_pack)) {
      return fail(PackIndexProblem::kItemOutsidePack);
    }
    index.archives.push_back(archive);
  }
  index.patches.reserve(patch_count);
  for (uint32_t i = 0; i < patch_count; ++i) {
    PackPatchRecord patch;
    patch.old_md5 = reader.Bytes<16>();
    patch.new_md5 = reader.Bytes<16>();
    patch.item = ReadItem(reader);
    if (!InsidePack(patch.item, index.patch_pack)) return fail(PackIndexProblem::kItemOutsidePack);
    // Strictly ascending, so an equal pair fails as well as a smaller one; FindPatch's binary
    // search needs this order.
    if (!index.patches.empty() && !(PatchKey(index.patches.back()) < PatchKey(patch))) {
      return fail(PackIndexProblem::kPatchOrder);
    }
    index.patches.push_back(patch);
  }
  if (parsed.is_signed) {
    const SignedDocumentParts parts = SplitSignedDocument(bytes, records_end);
    parsed.signed_part = parts.signed_part;
    parsed.signature = parts.signature;
  }
  return parsed;
}

std::string EncodePackIndex(const PackIndex& index, bool will_sign) {
  ByteWriter out;
  out.Reserve(kPackIndexHeaderSize + index.archives.size() * kArchiveRecordSize +
              index.patches.size() * kPatchRecordSize + kPackIndexSignatureSize);
  // The flag lies within the signed bytes, so it is set before the signature exists. Until the 64
  // bytes are appended, ParsePackIndex answers kTruncated.
  WriteDocumentHead(out, kPackIndexKind, will_sign ? kPackIndexSigned : 0);
  out.Bytes(index.list_sha256);
  out.Bytes(index.archive_pack.sha256);
  out.U64(index.archive_pack.size);
  out.Bytes(index.patch_pack.sha256);
  out.U64(index.patch_pack.size);
  // The caller keeps both counts within kMaxPackIndexRecords, or ParsePackIndex refuses the
  // result.
  out.U32(static_cast<uint32_t>(index.archives.size()));
  out.U32(static_cast<uint32_t>(index.patches.size()));
  for (const PackArchiveRecord& archive : index.archives) {
    out.Bytes(archive.md5);
    WriteItem(archive.item, out);
  }
  for (const PackPatchRecord& patch : index.patches) {
    out.Bytes(patch.old_md5);
    out.Bytes(patch.new_md5);
    WriteItem(patch.item, out);
  }
  return out.Take();
}

std::string PackRemoteName(const Sha256Digest& pack_sha256) {
  return std::string(kPacksFolder) + HexText(pack_sha256) + std::string(kPackExtension);
}

std::string PackIndexRemoteName(const Sha256Digest& list_sha256) {
  return std::string(kPacksFolder) + HexText(list_sha256) + std::string(kPackIndexExtension);
}

}  // namespace varnelo
