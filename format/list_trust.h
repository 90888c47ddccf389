// Which list a keyed run may take: the rules of the list's timestamp
// (format/list_timestamp.h) and of the maker's keys, and what an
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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/format_failures.h"
#include "format/list_timestamp.h"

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
  // Set by TrustFloorOf when nothing kept names a rotation but the kept list
  // shows that one was taken: only a timestamp that carries a rotation the
  // backup key signed is then acceptable.
  bool rotation_required = false;
  friend bool operator==(const KeptTrust&, const KeptTrust&) = default;
};

// Whether `signature` (r then s) is that of `public_key` (DER) over the
// SHA-256 of `message`.
using SignatureVerifier = std::function<bool(
    std::string_view public_key, std::string_view message, std::string_view signature)>;

// The rules below, one by one, for whoever must apply them as a run does
// (the publisher refuses to write what runs would refuse).

// Whether `backup_key` signed `rotation`: the only rotations a run takes.
// False without a backup key (empty), which cannot check a rotation.
[[nodiscard]] bool RotationSignedBy(const KeyRotation& rotation, std::string_view backup_key,
                                    const SignatureVerifier& verify);

// The keys a timestamp, a list and its index may be signed by once
// `rotation` is the newest rotation taken: the daily key it named (without
// one, `daily`), then `backup` where there is one. Empty keys are left out.
[[nodiscard]] std::vector<std::string> AcceptedSigningKeys(
    std::string_view daily, std::string_view backup, const std::optional<KeyRotation>& rotation);

// Whether one of `keys`, tried in order, signed `message`.
[[nodiscard]] bool SignedByOneOf(std::span<const std::string> keys, std::string_view message,
                                 std::string_view signature, const SignatureVerifier& verify);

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
// empty. `kept` as TrustFloorOf gives it; a kept rotation whose backup
// signature does not hold refuses every timestamp (kBadSignature): a record
// that cannot be believed is never read as no record.
TimestampCheck CheckListTimestamp(std::string_view bytes, const MakerKeys& keys,
                                  const KeptTrust& kept, uint64_t now,
                                  const SignatureVerifier& verify);

// The kept record as text, one value a line:
//   timestamp-version <decimal>
//   rotation <number> <Base64 of the key's DER> <Base64 of the signature>
// either line absent when there is no such value (rotation_required is
// never kept: it is found again from the kept list at every run).
[[nodiscard]] std::string FormatKeptTrust(const KeptTrust& trust);
// nullopt for text that is not such a record, and for an empty one (an
// accepted timestamp always leaves its version). Lines may end in LF or
// CR LF.
[[nodiscard]] std::optional<KeptTrust> ParseKeptTrust(std::string_view text);

// One place an installation keeps the record in (the working folder, the
// user's registry), as a run finds it.
struct KeptTrustPlace {
  enum class State {
    kMissing,   // nothing there: never written, or removed
    kReadable,  // `trust` holds it
    kDamaged,   // there, but not a record (cut, emptied, unreadable, too large)
  };
  State state = State::kMissing;
  KeptTrust trust;
};

// Who signed the list the last completed run kept.
enum class KeptListSigner {
  kNone,          // no kept list, or one without a signature (or unreadable)
  kBuiltInDaily,  // the daily key the program is built with
  kBackup,        // the backup key
  kOtherKey,      // another key: a daily key a rotation named
};

// Tells which of `keys` signed `kept_list` (a document in the signed list
// form, format/signed_list.h).
[[nodiscard]] KeptListSigner KeptListSignerOf(std::string_view kept_list, const MakerKeys& keys,
                                              const SignatureVerifier& verify);

struct [[nodiscard]] TrustFloor {
  TrustFloorProblem problem = TrustFloorProblem::kNone;
  size_t place = 0;  // with a problem: the index of the place at fault
  KeptTrust kept;    // without: what the run holds to
};

// What a keyed run holds to before it reads a timestamp: the strongest of
// the places (the newest rotation, the highest version). A place that is
// there but cannot be believed is a problem, never "nothing kept". Where no
// place names a rotation, the kept list tells whether one was taken: a list
// signed by a key that is neither built in means a rotation named it, and
// so does one signed by the backup key when no record is left at all (the
// maker signs with the backup key to rotate): then only a timestamp that
// carries a rotation signed by the backup key is acceptable, and the
// replaced daily key is never believed again.
TrustFloor TrustFloorOf(std::span<const KeptTrustPlace> places, KeptListSigner kept_list_signer,
                        const MakerKeys& keys, const SignatureVerifier& verify);

}  // namespace varnelo
