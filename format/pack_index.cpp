#include "format/pack_index.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "common/hex_text.h"
#include "common/little_endian.h"

namespace varnelo {

namespace {

using little_endian::Load32;
using little_endian::Load64;
using little_endian::Store32;
using little_endian::Store64;

template <size_t N>
void StoreBytes(const std::array<uint8_t, N>& bytes, std::string& out) {
  out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

template <size_t N>
std::array<uint8_t, N> LoadBytes(const uint8_t* p) {
  std::array<uint8_t, N> bytes;
  std::memcpy(bytes.data(), p, N);
  return bytes;
}

PackItem LoadItem(const uint8_t* p) { return {Load64(p), Load64(p + 8), LoadBytes<32>(p + 16)}; }

void StoreItem(const PackItem& item, std::string& out) {
  Store64(item.offset, out);
  Store64(item.size, out);
  StoreBytes(item.sha256, out);
}

bool InsidePack(const PackItem& item, const PackFile& pack) {
  return item.size > 0 && item.offset <= pack.size && item.size <= pack.size - item.offset;
}

auto PatchKey(const PackPatchRecord& record) { return std::tie(record.old_md5, record.new_md5); }

}  // namespace

const PackPatchRecord* PackIndex::FindPatch(const Md5Digest& old_md5,
                                            const Md5Digest& new_md5) const {
  PackPatchRecord key;
  key.old_md5 = old_md5;
  key.new_md5 = new_md5;
  const auto found = std::lower_bound(
      patches.begin(), patches.end(), key,
      [](const PackPatchRecord& a, const PackPatchRecord& b) { return PatchKey(a) < PatchKey(b); });
  if (found == patches.end() || PatchKey(*found) != PatchKey(key)) return nullptr;
  return &*found;
}

ParsedPackIndex ParsePackIndex(std::string_view bytes) {
  ParsedPackIndex parsed;
  const auto fail = [&parsed](PackIndexProblem problem) {
    parsed = ParsedPackIndex{};
    parsed.problem = problem;
    return std::move(parsed);
  };
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() >= kPackIndexMagic.size() &&
      bytes.substr(0, kPackIndexMagic.size()) != kPackIndexMagic) {
    return fail(PackIndexProblem::kWrongMagic);
  }
  if (bytes.size() < kPackIndexHeaderSize) return fail(PackIndexProblem::kTruncated);
  if (Load32(p + 8) != kPackIndexVersion) return fail(PackIndexProblem::kUnsupportedVersion);
  const uint32_t flags = Load32(p + 12);
  if ((flags & ~kPackIndexSigned) != 0) return fail(PackIndexProblem::kUnknownFlags);
  PackIndex& index = parsed.index;
  index.list_sha256 = LoadBytes<32>(p + 16);
  index.archive_pack = {LoadBytes<32>(p + 48), Load64(p + 80)};
  index.patch_pack = {LoadBytes<32>(p + 88), Load64(p + 120)};
  const uint32_t archive_count = Load32(p + 128);
  const uint32_t patch_count = Load32(p + 132);
  if (archive_count > kMaxPackIndexRecords || patch_count > kMaxPackIndexRecords) {
    return fail(PackIndexProblem::kTooManyRecords);
  }
  parsed.is_signed = (flags & kPackIndexSigned) != 0;
  const uint64_t records_end = kPackIndexHeaderSize + uint64_t{archive_count} * kArchiveRecordSize +
                               uint64_t{patch_count} * kPatchRecordSize;
  const uint64_t total = records_end + (parsed.is_signed ? kPackIndexSignatureSize : 0);
  if (bytes.size() < total) return fail(PackIndexProblem::kTruncated);
  if (bytes.size() > total) return fail(PackIndexProblem::kWrongLength);

  index.archives.reserve(archive_count);
  const uint8_t* record = p + kPackIndexHeaderSize;
  for (uint32_t i = 0; i < archive_count; ++i, record += kArchiveRecordSize) {
    PackArchiveRecord archive{LoadBytes<16>(record), LoadItem(record + 16)};
    if (!InsidePack(archive.item, index.archive_pack)) {
      return fail(PackIndexProblem::kItemOutsidePack);
    }
    index.archives.push_back(archive);
  }
  index.patches.reserve(patch_count);
  for (uint32_t i = 0; i < patch_count; ++i, record += kPatchRecordSize) {
    PackPatchRecord patch{LoadBytes<16>(record), LoadBytes<16>(record + 16), LoadItem(record + 32)};
    if (!InsidePack(patch.item, index.patch_pack)) return fail(PackIndexProblem::kItemOutsidePack);
    if (!index.patches.empty() && !(PatchKey(index.patches.back()) < PatchKey(patch))) {
      return fail(PackIndexProblem::kPatchOrder);
    }
    index.patches.push_back(patch);
  }
  if (parsed.is_signed) {
    parsed.signed_part = bytes.substr(0, records_end);
    parsed.signature = bytes.substr(records_end, kPackIndexSignatureSize);
  }
  return parsed;
}

std::string EncodePackIndex(const PackIndex& index, bool will_sign) {
  std::string out;
  out.reserve(kPackIndexHeaderSize + index.archives.size() * kArchiveRecordSize +
              index.patches.size() * kPatchRecordSize + kPackIndexSignatureSize);
  out.append(kPackIndexMagic);
  Store32(kPackIndexVersion, out);
  Store32(will_sign ? kPackIndexSigned : 0, out);
  StoreBytes(index.list_sha256, out);
  StoreBytes(index.archive_pack.sha256, out);
  Store64(index.archive_pack.size, out);
  StoreBytes(index.patch_pack.sha256, out);
  Store64(index.patch_pack.size, out);
  Store32(static_cast<uint32_t>(index.archives.size()), out);
  Store32(static_cast<uint32_t>(index.patches.size()), out);
  for (const PackArchiveRecord& archive : index.archives) {
    StoreBytes(archive.md5, out);
    StoreItem(archive.item, out);
  }
  for (const PackPatchRecord& patch : index.patches) {
    StoreBytes(patch.old_md5, out);
    StoreBytes(patch.new_md5, out);
    StoreItem(patch.item, out);
  }
  return out;
}

std::string PackRemoteName(const Sha256Digest& pack_sha256) {
  return std::string(kPacksFolder) + HexText(pack_sha256) + std::string(kPackExtension);
}

std::string PackIndexRemoteName(const Sha256Digest& list_sha256) {
  return std::string(kPacksFolder) + HexText(list_sha256) + std::string(kPackIndexExtension);
}

}  // namespace varnelo
