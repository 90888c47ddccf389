// The list's timestamp: the maker's signed word that a list is the current
// one, good until a time. A keyed installer fetches it before the list and
// takes only the list it names, only while it has not expired, and never a
// timestamp older than the last it took. Whoever can only replay what the
// repository once served (a hostile network, a mirror or cache that stopped
// syncing) can then hold a run back for no longer than the expiry.
//
// The repository serves it beside the list, under the remote name of
// contract::kTimestampRelativePath. The publisher writes it after the list
// with every release and re-signs it, with a new expiry and version, when
// asked to refresh it (a maker's daily task).
//
// A timestamp is binary, every integer little-endian:
//   offset  size
//        0     8  magic kListTimestampMagic
//        8     4  format kListTimestampFormat
//       12     4  flags: kTimestampHasRotation, no other bit set
//       16    32  SHA-256 of the list document it vouches for
//       48     8  version: one more than the timestamp it replaces
//       56     8  expiry: seconds since 1970 (UTC); the list is not taken at
//                 or after it
//       64        with kTimestampHasRotation, the key rotation (below),
//                 kKeyRotationSize bytes
//        then 64 bytes: the ECDSA P-256 signature (r then s, big-endian)
//        over the SHA-256 of every byte before it.
// Nothing follows.
//
// The key rotation names the maker's signing key from now on (the "daily"
// key), signed by the maker's offline backup key:
//   offset  size
//        0     8  number: one more than the rotation it replaces (from 1)
//        8    91  the new key's DER SubjectPublicKeyInfo (P-256, uncompressed
//                 point: always kP256SpkiSize bytes)
//       99    64  the backup key's signature over the SHA-256 of
//                 KeyRotationMessage(number, key)
// It stays in every later timestamp, so an installation that was not run
// while the key changed still learns of it.
//
// The reader is platform-free and checks the form only; signatures are for
// whoever holds the keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sha256_digest.h"
#include "format/format_failures.h"
#include "format/p256_key.h"

namespace varnelo {

inline constexpr std::string_view kListTimestampMagic{"VRNLTIME", 8};
inline constexpr uint32_t kListTimestampFormat = 1;
inline constexpr uint32_t kTimestampHasRotation = 1;
inline constexpr size_t kListTimestampHeaderSize = 64;
inline constexpr size_t kListTimestampSignatureSize = 64;
inline constexpr size_t kKeyRotationSize = 8 + kP256SpkiSize + 64;
// The largest timestamp: a run fetches no more.
inline constexpr size_t kMaxListTimestampBytes =
    kListTimestampHeaderSize + kKeyRotationSize + kListTimestampSignatureSize;
// What a rotation's signature covers starts with this.
inline constexpr std::string_view kKeyRotationMagic{"VRNLROTN", 8};

struct KeyRotation {
  uint64_t number = 0;
  std::string public_key;  // DER SubjectPublicKeyInfo, kP256SpkiSize bytes
  std::string signature;   // kP256SignatureSize bytes, r then s
  friend bool operator==(const KeyRotation&, const KeyRotation&) = default;
};

struct ListTimestamp {
  Sha256Digest list_sha256{};
  uint64_t version = 0;
  uint64_t expires = 0;  // seconds since 1970, UTC
  std::optional<KeyRotation> rotation;
  friend bool operator==(const ListTimestamp&, const ListTimestamp&) = default;
};

struct [[nodiscard]] ParsedListTimestamp {
  ListTimestampProblem problem = ListTimestampProblem::kNone;
  ListTimestamp timestamp;
  // Views into the bytes given to ParseListTimestamp: what the signature
  // covers, and the 64 signature bytes.
  std::string_view signed_part;
  std::string_view signature;
  bool ok() const { return problem == ListTimestampProblem::kNone; }
};

[[nodiscard]] ParsedListTimestamp ParseListTimestamp(std::string_view bytes);

// The bytes a signature is made over; the caller appends the 64 signature
// bytes. Throws std::invalid_argument for a rotation whose key or signature
// has the wrong size.
[[nodiscard]] std::string EncodeListTimestamp(const ListTimestamp& timestamp);

// What a rotation's signature is made over: kKeyRotationMagic, the number
// (8 bytes, little-endian) and the key's DER.
[[nodiscard]] std::string KeyRotationMessage(uint64_t number, std::string_view public_key);

// A rotation as text: its number in decimal, then the key's DER and the
// signature in Base64, joined by `separator` (the records that keep one).
[[nodiscard]] std::string KeyRotationText(const KeyRotation& rotation, char separator);
// Those three fields read back; nullopt unless they make a rotation: a number
// that is not 0, a P-256 key's DER and a signature of kP256SignatureSize bytes.
[[nodiscard]] std::optional<KeyRotation> KeyRotationFromText(std::string_view number,
                                                             std::string_view public_key,
                                                             std::string_view signature);

// How an expiry is shown to people: "2026-12-23 08:00:00 UTC" for seconds
// since 1970 (proleptic Gregorian calendar, any value).
[[nodiscard]] std::string UtcTimeText(uint64_t seconds_since_1970);

}  // namespace varnelo
