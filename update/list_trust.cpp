#include "update/list_trust.h"

#include <charconv>

#include "common/base64.h"

namespace varnelo {

namespace {

bool RotationSignedBy(const KeyRotation& rotation, const std::string& backup_key,
                      const SignatureVerifier& verify) {
  return !backup_key.empty() &&
         verify(backup_key, KeyRotationMessage(rotation.number, rotation.public_key),
                rotation.signature);
}

std::optional<uint64_t> ParseDecimal(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Splits at single spaces.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    words.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) return words;
    start = space + 1;
  }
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
  check.timestamp = parsed.timestamp;

  // The daily key as the installation knows it. A kept rotation counts only
  // while the backup key's signature on it holds: a damaged record is no
  // record.
  std::optional<KeyRotation> rotation = kept.rotation;
  if (rotation && !RotationSignedBy(*rotation, keys.backup, verify)) rotation.reset();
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
  if (parsed.timestamp.expires <= now) {
    check.verdict = TimestampVerdict::kExpired;
    return check;
  }
  if (kept.timestamp_version && parsed.timestamp.version < *kept.timestamp_version) {
    check.verdict = TimestampVerdict::kOlderVersion;
    return check;
  }
  check.verdict = TimestampVerdict::kAccepted;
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
    text += "rotation " + std::to_string(trust.rotation->number) + " " +
            EncodeBase64(trust.rotation->public_key) + " " +
            EncodeBase64(trust.rotation->signature) + "\n";
  }
  return text;
}

std::optional<KeptTrust> ParseKeptTrust(std::string_view text) {
  KeptTrust trust;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::vector<std::string_view> words = Words(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (words.size() == 2 && words[0] == "timestamp-version" && !trust.timestamp_version) {
      trust.timestamp_version = ParseDecimal(words[1]);
      if (!trust.timestamp_version) return std::nullopt;
    } else if (words.size() == 4 && words[0] == "rotation" && !trust.rotation) {
      const std::optional<uint64_t> number = ParseDecimal(words[1]);
      std::optional<std::string> key = DecodeBase64(words[2]);
      std::optional<std::string> signature = DecodeBase64(words[3]);
      if (!number || *number == 0 || !key || !IsP256PublicKeyDer(*key) || !signature ||
          signature->size() != kP256SignatureSize) {
        return std::nullopt;
      }
      trust.rotation = KeyRotation{*number, std::move(*key), std::move(*signature)};
    } else {
      return std::nullopt;
    }
  }
  return trust;
}
}  // namespace varnelo
