// The pack index: where a release's archives and patches lie inside its two
// packs, so that a run fetches them with a few range requests instead of one
// request per file.
//
// The repository keeps, below its served folder (repository_contract.h):
//   packs/<SHA-256 of the pack, 64 hex digits>.pack
//       a pack: items laid end to end, nothing between them. The archive
//       pack holds, in list order, the exact bytes of every listed file's
//       own archive; the patch pack holds patch archives: 7z archives of one
//       item, kPatchItemName, whose content is a raw binary patch
//       (binary_patch_format.h).
//   packs/<SHA-256 of the list document, 64 hex digits>.index
//       the index of that list: named by the list it goes with, so a run
//       that has the list knows where its index is, and no index is ever
//       replaced.
// Every name is content-made: nothing in packs/ changes once written. The
// list and the per-file archives stay as they are, so installers that know
// nothing of packs go on working on the same repository. ("packs" is no
// remote name: a remote name's length is a multiple of four.)
//
// An index is binary, every integer little-endian:
//   offset  size
//        0     8  magic kPackIndexMagic
//        8     4  version kPackIndexVersion
//       12     4  flags: kPackIndexSigned, no other bit set
//       16    32  SHA-256 of the list document
//       48    32  SHA-256 of the archive pack (its name)
//       80     8  size of the archive pack
//       88    32  SHA-256 of the patch pack (all zero without one)
//      120     8  size of the patch pack (0 without one)
//      128     4  archive count: the list's entry count
//      132     4  patch count
//      136        archive records, kArchiveRecordSize bytes each, in list
//                 order: the MD5 of the listed file (16), the archive's
//                 offset in the archive pack (8), its size (8), the SHA-256
//                 of its bytes (32)
//                 patch records, kPatchRecordSize bytes each, ordered by
//                 (old MD5, new MD5) without repeats: the MD5 of the file it
//                 applies to (16), of the file it makes (16), its offset in
//                 the patch pack (8), its size (8), the SHA-256 of its bytes
//                 (32)
//        then, with kPackIndexSigned, 64 bytes: the maker's ECDSA P-256
//        signature (r then s, big-endian) over the SHA-256 of every byte
//        before it, the key being the one that signs the list.
// The index ends there. Every item lies inside its pack and is not empty.
//
// Trust: a keyed run takes an index only with a valid signature, and only
// the index of the list it accepted (the list's digest inside). Each item's
// bytes are then checked by their SHA-256 before use, and every file made
// from them by the list's MD5 (and a patch's output by the SHA-256 in the
// patch's own header): the list's signature covers every byte a run places.
//
// The reader is platform-free and holds nothing but the records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/md5.h"
#include "common/sha256_digest.h"
#include "format/format_failures.h"

namespace varnelo {

inline constexpr std::string_view kPackIndexMagic{"VRNLPIDX", 8};
inline constexpr uint32_t kPackIndexVersion = 1;
inline constexpr uint32_t kPackIndexSigned = 1;
inline constexpr size_t kPackIndexHeaderSize = 136;
inline constexpr size_t kArchiveRecordSize = 64;
inline constexpr size_t kPatchRecordSize = 80;
inline constexpr size_t kPackIndexSignatureSize = 64;
// Far above any product: a list holds at most this many entries in practice
// (the MessagePack reader's element bound), patches at most this many too.
inline constexpr uint32_t kMaxPackIndexRecords = 1000000;
// The largest index a run fetches: the bound of both counts, with the
// signature.
inline constexpr uint64_t kMaxPackIndexBytes =
    kPackIndexHeaderSize +
    uint64_t{kMaxPackIndexRecords} * (kArchiveRecordSize + kPatchRecordSize) +
    kPackIndexSignatureSize;
// The one item of a patch archive.
inline constexpr std::string_view kPatchItemName = "patch";
// Below the served folder.
inline constexpr std::string_view kPacksFolder = "packs/";
inline constexpr std::string_view kPackExtension = ".pack";
inline constexpr std::string_view kPackIndexExtension = ".index";

// One item's place in its pack.
struct PackItem {
  uint64_t offset = 0;
  uint64_t size = 0;
  Sha256Digest sha256{};
  friend bool operator==(const PackItem&, const PackItem&) = default;
};

struct PackArchiveRecord {
  Md5Digest md5{};  // the listed file's content
  PackItem item;
  friend bool operator==(const PackArchiveRecord&, const PackArchiveRecord&) = default;
};

struct PackPatchRecord {
  Md5Digest old_md5{};
  Md5Digest new_md5{};
  PackItem item;
  friend bool operator==(const PackPatchRecord&, const PackPatchRecord&) = default;
};

struct PackFile {
  Sha256Digest sha256{};  // also its name
  uint64_t size = 0;
  friend bool operator==(const PackFile&, const PackFile&) = default;
};

struct PackIndex {
  Sha256Digest list_sha256{};
  PackFile archive_pack;
  PackFile patch_pack;                      // size 0: no patches
  std::vector<PackArchiveRecord> archives;  // in list order
  std::vector<PackPatchRecord> patches;     // by (old, new), no repeats

  // The patch from `old_md5` to `new_md5`, if the index has one.
  [[nodiscard]] const PackPatchRecord* FindPatch(const Md5Digest& old_md5,
                                                 const Md5Digest& new_md5) const;
};

struct [[nodiscard]] ParsedPackIndex {
  PackIndexProblem problem = PackIndexProblem::kNone;
  PackIndex index;
  // With kPackIndexSigned: the bytes the signature covers and the 64
  // signature bytes (r then s), views into the bytes given to ParsePackIndex.
  bool is_signed = false;
  std::string_view signed_part;
  std::string_view signature;
  bool ok() const { return problem == PackIndexProblem::kNone; }
};

// Reads an index; checks its form and every bound above (not the signature,
// which is for whoever holds the key, nor whether it belongs to a list).
[[nodiscard]] ParsedPackIndex ParsePackIndex(std::string_view bytes);

// The index's bytes without a signature, or ready for one (`will_sign`: the
// flag is set and the caller appends the 64 signature bytes, made over the
// bytes returned). Patches are written in the order given: the caller sorts
// them.
[[nodiscard]] std::string EncodePackIndex(const PackIndex& index, bool will_sign);

// The remote names below the served folder: "packs/<hex>.pack" and
// "packs/<hex>.index".
[[nodiscard]] std::string PackRemoteName(const Sha256Digest& pack_sha256);
[[nodiscard]] std::string PackIndexRemoteName(const Sha256Digest& list_sha256);

}  // namespace varnelo
