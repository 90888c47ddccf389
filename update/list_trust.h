// Which list a keyed run may take: the rules of the list's timestamp
// (common/list_timestamp.h) and of the maker's keys, and what an
// installation keeps of them between runs.
//
// The program is built with the maker's daily key and, optionally, an
// offline backup key. A timestamp is taken when:
//   - it is signed by the current daily key or by the backup key. The
//     current daily key is the one named by the newest key rotation the
//     installation accepted, else the built-in daily key. A rotation in the
//     timestamp newer than the kept one (a larger number) is accepted when
//     the backup key signed it, and names the daily key from then on, for
//     this timestamp already; one that the backup key did not sign makes the
//     timestamp unacceptable. An older or equal rotation changes nothing, so
//     a replayed rotation cannot bring back a key that was replaced. Without
//     a backup key, rotations cannot be checked and count for nothing;
//   - it has not expired by the machine's clock;
//   - its version is not lower than that of the last timestamp the
//     installation accepted.
// The list the run then fetches must have the SHA-256 the timestamp names and
// be signed by the current daily key or the backup key, and so must its
// packs' index. The old daily key alone is refused once a rotation is kept.
//
// Platform-free: signatures are checked through the caller's verifier.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/list_timestamp.h"

namespace varnelo {

// The keys the program is built with, as DER SubjectPublicKeyInfo.
struct MakerKeys {
  std::string daily;   // empty: a build that checks no list
  std::string backup;  // empty: none
};

// What an installation keeps of the last timestamp it accepted.
struct KeptTrust {
  std::optional<KeyRotation> rotation;        // the newest rotation accepted
  std::optional<uint64_t> timestamp_version;  // the last accepted timestamp's
  friend bool operator==(const KeptTrust&, const KeptTrust&) = default;
};

// Whether `signature` (r then s) is that of `public_key` (DER) over the
// SHA-256 of `message`.
using SignatureVerifier = std::function<bool(
    std::string_view public_key, std::string_view message, std::string_view signature)>;

enum class TimestampVerdict {
  kAccepted,
  kUnreadable,    // not a timestamp (problem says why)
  kBadSignature,  // not signed by the current daily key or the backup key, or
                  // carrying a newer rotation the backup key did not sign
  kExpired,       // expired by the machine's clock
  kOlderVersion,  // older than the last accepted timestamp
};

const char* to_string(TimestampVerdict verdict);

struct [[nodiscard]] TimestampCheck {
  TimestampVerdict verdict = TimestampVerdict::kUnreadable;
  ListTimestampProblem problem = ListTimestampProblem::kNone;
  // Read from the timestamp, whenever it could be (kExpired and kOlderVersion
  // included).
  ListTimestamp timestamp;
  // kAccepted: the keys the list and its index may be signed by (the current
  // daily key, then the backup key when there is one), and what the
  // installation keeps once the run takes the list.
  std::vector<std::string> list_keys;
  KeptTrust trust;
};

// `now`: the machine's clock, seconds since 1970 (UTC). `keys.daily` is not
// empty.
TimestampCheck CheckListTimestamp(std::string_view bytes, const MakerKeys& keys,
                                  const KeptTrust& kept, uint64_t now,
                                  const SignatureVerifier& verify);

// The kept record (contract::kKeptTrustName) as text, one value a line:
//   timestamp-version <decimal>
//   rotation <number> <Base64 of the key's DER> <Base64 of the signature>
// either line absent when there is no such value.
[[nodiscard]] std::string FormatKeptTrust(const KeptTrust& trust);
// nullopt for text that is not such a record: the run then holds to what the
// program is built with, as a new installation does.
[[nodiscard]] std::optional<KeptTrust> ParseKeptTrust(std::string_view text);

}  // namespace varnelo
