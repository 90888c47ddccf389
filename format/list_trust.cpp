/*
 * Decides whether a timestamp may be believed, and turns what an installation remembers into the
 * limits for that decision. Kept records are parsed from text, TrustFloorOf merges them with what
 * the kept list's signer reveals, and CheckListTimestamp measures a new timestamp against the
 * result. An accepted check returns the trust to keep, which FormatKeptTrust writes for a later
 * run. Signatures go through the caller's verifier, and nothing is stored here between calls.
 */
#include "format/list_trust.h"

#include "common/text_fields.h"
#include "format/signed_list.h"

namespace varnelo {

bool RotationSignedBy(const KeyRotation& rotation, std::string_view backup_key,
                      const SignatureVerifier& verify) {
  return !backup_key.empty() &&
         verify(backup_key, KeyRotationMessage(rotation.number, rotation.public_key),
                rotation.signature);
}

// A rotation replaces the daily key and does not add to it. Its signature is not checked here, so
// callers must pass one that RotationSignedBy has confirmed.
std::vector<std::string> AcceptedSigningKeys(std::string_view daily, std::string_view backup,
                                             const std::optional<KeyRotation>& rotation) {
  std::vector<std::string> keys;
  const std::string_view current = rotation ? std::string_view(rotation->public_key) : daily;
  if (!current.empty()) keys.emplace_back(current);
  if (!backup.empty()) keys.emplace_back(backup);
  return keys;
}

bool SignedByOneOf(std::span<const std::string> keys, std::string_view message,
                   std::string_view signature, const SignatureVerifier& verify) {
  for (const std::string& key : keys) {
    if (verify(key, message, signature)) return true;
  }
  return false;
}

TimestampCheck CheckListTimestamp(std::string_view bytes, const MakerKeys& keys,
                                  const KeptTrust& kept, uint64_t now,
                                  const SignatureVerifier& verify) {
  TimestampCheck check;
  const ParsedListTimestamp parsed = ParseListTimestamp(bytes);
  // The verdict is left at its initial kUnreadable, with the parser's problem saying why.
  if (!parsed.ok()) {
    check.problem = parsed.problem;
    return check;
  }
  check.timestamp = parsed.timestamp;

  // The daily key as the installation knows it. A kept rotation counts
  // while the backup key's signature on it holds; one that does not is a
  // damaged record, and a damaged record is no reason to believe the
  // built-in daily key again. A build without a backup key cannot check
  // rotations and holds to its own daily key.
  std::optional<KeyRotation> rotation = keys.backup.empty() ? std::nullopt : kept.rotation;
  if (rotation && !RotationSignedBy(*rotation, keys.backup, verify)) {
    check.verdict = TimestampVerdict::kBadSignature;
    return check;
  }
  // With rotation 3 kept, an offered 3 or 2 is passed over without checking its signature, while 4
  // must be signed by the backup key. With none kept the comparison is against 0, which every
  // parsed number exceeds.
  if (const std::optional<KeyRotation>& offered = parsed.timestamp.rotation;
      offered && !keys.backup.empty() && offered->number > (rotation ? rotation->number : 0)) {
    if (!RotationSignedBy(*offered, keys.backup, verify)) {
      check.verdict = TimestampVerdict::kBadSignature;
      return check;
    }
    rotation = offered;
  }
  // A rotation was taken but its record is lost: the replaced daily key
  // cannot sign alone.
  if (kept.rotation_required && !keys.backup.empty() && !rotation) {
    check.verdict = TimestampVerdict::kBadSignature;
    return check;
  }
  // Built only once the rotation is settled, so a daily key replaced by this very timestamp is
  // already out of the list.
  std::vector<std::string> accepted = AcceptedSigningKeys(keys.daily, keys.backup, rotation);
  // The signature comes before expiry and version, so those two verdicts are given only for a
  // timestamp that an accepted key signed.
  if (!SignedByOneOf(accepted, parsed.signed_part, parsed.signature, verify)) {
    check.verdict = TimestampVerdict::kBadSignature;
    return check;
  }
  // The expiry second itself is too late: with expires at 1000, a clock at 999 passes and one at
  // 1000 does not.
  if (parsed.timestamp.expires <= now) {
    check.verdict = TimestampVerdict::kExpired;
    return check;
  }
  // An equal version passes, so the same timestamp can be taken again on the next run: with 7
  // kept, 7 and 8 are accepted and 6 is not.
  if (kept.timestamp_version && parsed.timestamp.version < *kept.timestamp_version) {
    check.verdict = TimestampVerdict::kOlderVersion;
    return check;
  }
  // The keys and the trust are filled in only on this path. The rotation kept is the newest one
  // confirmed, which may be the earlier kept one and not the one in this timestamp.
  check.verdict = TimestampVerdict::kAccepted;
  check.list_keys = std::move(accepted);
  check.trust.rotation = std::move(rotation);
  check.trust.timestamp_version = parsed.timestamp.version;
  return check;
}

// Every line ends in a newline, the last included; ParseKeptTrust relies on that to notice a
// record cut short.
std::string FormatKeptTrust(const KeptTrust& trust) {
  std::string text;
  if (trust.timestamp_version) {
    text += "timestamp-version " + std::to_string(*trust.timestamp_version) + "\n";
  }
  if (trust.rotation) {
    text += "rotation " + KeyRotationText(*trust.rotation, ' ') + "\n";
  }
  return text;
}

std::optional<KeptTrust> ParseKeptTrust(std::string_view text) {
  // An accepted timestamp always leaves its version: an empty record was
  // emptied.
  if (text.empty() || text.back() != '\n') return std::nullopt;  // emptied, or cut short
  text.remove_suffix(1);
  KeptTrust trust;
  for (std::string_view line : SplitFields(text, '\n')) {
    // Lines as an editor may have written them back.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> words = SplitFields(line, ' ');
    // The two lines may come in either order, but a repeated one fails the "not yet set" test and
    // falls to the refusal below, as does an unknown word.
    if (words.size() == 2 && words[0] == "timestamp-version" && !trust.timestamp_version) {
      trust.timestamp_version = ParseDecimal<uint64_t>(words[1]);
      if (!trust.timestamp_version) return std::nullopt;
    } else if (words.size() == 4 && words[0] == "rotation" && !trust.rotation) {
      trust.rotation = KeyRotationFromText(words[1], words[2], words[3]);
      if (!trust.rotation) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return trust;
}

KeptListSigner KeptListSignerOf(std::string_view kept_list, const MakerKeys& keys,
                                const SignatureVerifier& verify) {
  const SignedListSplit split = SplitSignedList(kept_list);
  if (split.form != SignedListForm::kSigned) return KeptListSigner::kNone;
  // The keys are tried in turn, and kOtherKey is what remains: it means that neither key verified
  // the signature, not that another key was identified.
  if (!keys.daily.empty() && verify(keys.daily, split.signed_bytes, split.signature)) {
    return KeptListSigner::kBuiltInDaily;
  }
  if (!keys.backup.empty() && verify(keys.backup, split.signed_bytes, split.signature)) {
    return KeptListSigner::kBackup;
  }
  return KeptListSigner::kOtherKey;
}

// Stops at the first place at fault. What was merged before that remains in the result, so callers
// must look at the problem before using the kept values.
TrustFloor TrustFloorOf(std::span<const KeptTrustPlace> places, KeptListSigner kept_list_signer,
                        const MakerKeys& keys, const SignatureVerifier& verify) {
  TrustFloor floor;
  bool any_record = false;
  for (size_t i = 0; i < places.size(); ++i) {
    const KeptTrustPlace& place = places[i];
    if (place.state == KeptTrustPlace::State::kMissing) continue;
    if (place.state == KeptTrustPlace::State::kDamaged) {
      floor.problem = TrustFloorProblem::kDamagedPlace;
      floor.place = i;
      return floor;
    }
    // Set for a readable place even when it names no rotation, since its presence is evidence in
    // itself for the decision at the end.
    any_record = true;
    const KeptTrust& trust = place.trust;
    if (trust.rotation && !keys.backup.empty() &&
        !RotationSignedBy(*trust.rotation, keys.backup, verify)) {
      floor.problem = TrustFloorProblem::kBadRotation;
      floor.place = i;
      return floor;
    }
    // Rotation and version are maximised separately and may come from different places: rotation 2
    // with version 40 and rotation 3 with version 38 give rotation 3 with version 40.
    if (trust.rotation &&
        (!floor.kept.rotation || trust.rotation->number > floor.kept.rotation->number)) {
      floor.kept.rotation = trust.rotation;
    }
    if (trust.timestamp_version &&
        (!floor.kept.timestamp_version || *trust.timestamp_version > *floor.kept.timestamp_version)) {
      floor.kept.timestamp_version = trust.timestamp_version;
    }
  }
  // A list signed by the backup key demands a rotation only when no record was readable; a record
  // without a rotation is taken as word that none was accepted. A list signed by another key
  // demands one either way.
  if (!floor.kept.rotation) {
    floor.kept.rotation_required =
        kept_list_signer == KeptListSigner::kOtherKey ||
        (kept_list_signer == KeptListSigner::kBackup && !any_record);
  }
  return floor;
}

}  // namespace varnelo
