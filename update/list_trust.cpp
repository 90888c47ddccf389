/*
 * Decides whether a list timestamp may be taken and which keys may then sign the list, and turns
 * the kept trust into text and back. The check settles the current daily key first, then tests
 * signature, expiry and version, and ends at the first failure. Nothing is stored here: an
 * accepted check carries the trust that the caller keeps and passes in again next time.
 */
#include "update/list_trust.h"

#include "common/text_fields.h"

namespace varnelo {

namespace {

bool RotationSignedBy(const KeyRotation& rotation, const std::string& backup_key,
                      const SignatureVerifier& verify) {
  return !backup_key.empty() &&
         verify(backup_key, KeyRotationMessage(rotation.number, rotation.public_key),
                rotation.signature);
}

}  // namespace

const char* to_string(TimestampVerdict verdict) {
  switch (verdict) {
    case TimestampVerdict::kAccepted:
      return "accepted";
    case TimestampVerdict::kUnreadable:
      return "unreadable";
    case TimestampVerdict::kBadSignature:
      return "bad signature";
    case TimestampVerdict::kExpired:
      return "expired";
    case TimestampVerdict::kOlderVersion:
      return "older version";
  }
  return "?";
}

TimestampCheck CheckListTimestamp(std::string_view bytes, const MakerKeys& keys,
                                  const KeptTrust& kept, uint64_t now,
                                  const SignatureVerifier& verify) {
  TimestampCheck check;
  const ParsedListTimestamp parsed = ParseListTimestamp(bytes);
  if (!parsed.ok()) {
    check.problem = parsed.problem;
    return check;
  }
  // Filled before any signature is checked, so with kBadSignature its values are unproven.
  check.timestamp = parsed.timestamp;

  // The daily key as the installation knows it. A kept rotation counts only
  // while the backup key's signature on it holds: a damaged record is no
  // record.
  std::optional<KeyRotation> rotation = kept.rotation;
  if (rotation && !RotationSignedBy(*rotation, keys.backup, verify)) rotation.reset();
  // With rotation 3 kept, an offered 2 or 3 is passed over without a look at its signature, while
  // 4 must be signed by the backup key. With none kept the floor is 0, so a rotation numbered 0
  // never counts.
  if (const std::optional<KeyRotation>& offered = parsed.timestamp.rotation;
      offered && !keys.backup.empty() && offered->number > (rotation ? rotation->number : 0)) {
    if (!RotationSignedBy(*offered, keys.backup, verify)) {
      check.verdict = TimestampVerdict::kBadSignature;
      return check;
    }
    rotation = offered;
  }
  const std::string& daily = rotation ? rotation->public_key : keys.daily;

  const bool signed_by_daily = verify(daily, parsed.signed_part, parsed.signature);
  if (!signed_by_daily &&
      (keys.backup.empty() || !verify(keys.backup, parsed.signed_part, parsed.signature))) {
    check.verdict = TimestampVerdict::kBadSignature;
    return check;
  }
  // The expiry second itself is already too late: expires 1000 passes at 999 and fails at 1000.
  if (parsed.timestamp.expires <= now) {
    check.verdict = TimestampVerdict::kExpired;
    return check;
  }
  // An equal version passes, so the same timestamp can be taken by several runs: with 7 kept, 7
  // and 8 pass and 6 does not.
  if (kept.timestamp_version && parsed.timestamp.version < *kept.timestamp_version) {
    check.verdict = TimestampVerdict::kOlderVersion;
    return check;
  }
  check.verdict = TimestampVerdict::kAccepted;
  // daily may refer into rotation, so it must be copied here before rotation is moved from below.
  check.list_keys.push_back(daily);
  if (!keys.backup.empty()) check.list_keys.push_back(keys.backup);
  check.trust.rotation = std::move(rotation);
  check.trust.timestamp_version = parsed.timestamp.version;
  return check;
}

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
  if (text.empty()) return KeptTrust{};
  // Without this, "timestamp-version 123" cut to "timestamp-version 12" would read as a lower
  // version.
  if (text.back() != '\n') return std::nullopt;  // cut short
  text.remove_suffix(1);
  KeptTrust trust;
  for (const std::string_view line : SplitFields(text, '\n')) {
    const std::vector<std::string_view> words = SplitFields(line, ' ');
    // The two lines may come in either order, but a repeated, unknown or blank line refuses the
    // whole record.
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

}  // namespace varnelo
