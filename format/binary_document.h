// What the repository's binary documents share: the pack index
// (format/pack_index.h) and the list's timestamp (format/list_timestamp.h)
// both open with 8 bytes of magic, a 4-byte version and 4 bytes of flags,
// every integer little-endian, and a signed one ends in the maker's 64-byte
// ECDSA P-256 signature (r then s) over the SHA-256 of every byte before it.
// Each document reads and writes its head, and finds its signature, here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "format/p256_key.h"

namespace varnelo {

inline constexpr size_t kDocumentHeadSize = 16;
inline constexpr size_t kDocumentSignatureSize = kP256SignatureSize;

// One kind of document: its magic (8 bytes), the one version this build
// reads, and the flag bits it knows.
struct DocumentKind {
  std::string_view magic;
  uint32_t version = 0;
  uint32_t known_flags = 0;
};

// How a document names the head's three faults among its own problems.
template <typename Problem>
struct DocumentHeadProblems {
  Problem wrong_magic;
  Problem unsupported_version;
  Problem unknown_flags;
};

// Reads the head at the reader's place; the caller has made sure that
// kDocumentHeadSize bytes remain. The flags, or the first fault in the order
// magic, version, flags.
template <typename Problem>
[[nodiscard]] std::optional<Problem> ReadDocumentHead(ByteReader& reader, const DocumentKind& kind,
                                                      const DocumentHeadProblems<Problem>& problems,
                                                      uint32_t* flags) {
  if (reader.Text(kind.magic.size()) != kind.magic) return problems.wrong_magic;
  if (reader.U32() != kind.version) return problems.unsupported_version;
  *flags = reader.U32();
  if ((*flags & ~kind.known_flags) != 0) return problems.unknown_flags;
  return std::nullopt;
}

inline void WriteDocumentHead(ByteWriter& writer, const DocumentKind& kind, uint32_t flags) {
  writer.Text(kind.magic);
  writer.U32(kind.version);
  writer.U32(flags);
}

// A signed document's bytes: the first `signed_size`, which the signature
// covers, and the kDocumentSignatureSize signature bytes after them (views
// into `bytes`, which holds both).
struct SignedDocumentParts {
  std::string_view signed_part;
  std::string_view signature;
};

[[nodiscard]] inline SignedDocumentParts SplitSignedDocument(std::string_view bytes,
                                                             size_t signed_size) {
  return {bytes.substr(0, signed_size), bytes.substr(signed_size, kDocumentSignatureSize)};
}

}  // namespace varnelo
