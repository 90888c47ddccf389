#include "format/list_timestamp.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/base64.h"
#include "common/little_endian.h"
#include "common/text_fields.h"

namespace varnelo {

using little_endian::Load32;
using little_endian::Load64;
using little_endian::Store32;
using little_endian::Store64;

ParsedListTimestamp ParseListTimestamp(std::string_view bytes) {
  ParsedListTimestamp parsed;
  const auto fail = [](ListTimestampProblem problem) {
    ParsedListTimestamp failed;
    failed.problem = problem;
    return failed;
  };
  if (bytes.size() < kListTimestampHeaderSize + kListTimestampSignatureSize) {
    return fail(ListTimestampProblem::kWrongSize);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.substr(0, kListTimestampMagic.size()) != kListTimestampMagic) {
    return fail(ListTimestampProblem::kWrongMagic);
  }
  if (Load32(p + 8) != kListTimestampFormat) return fail(ListTimestampProblem::kUnknownFormat);
  const uint32_t flags = Load32(p + 12);
  if ((flags & ~kTimestampHasRotation) != 0) return fail(ListTimestampProblem::kUnknownFlags);
  const bool has_rotation = (flags & kTimestampHasRotation) != 0;
  const size_t signed_size = kListTimestampHeaderSize + (has_rotation ? kKeyRotationSize : 0);
  if (bytes.size() != signed_size + kListTimestampSignatureSize) {
    return fail(ListTimestampProblem::kWrongSize);
  }
  ListTimestamp& timestamp = parsed.timestamp;
  std::memcpy(timestamp.list_sha256.data(), p + 16, timestamp.list_sha256.size());
  timestamp.version = Load64(p + 48);
  timestamp.expires = Load64(p + 56);
  if (has_rotation) {
    const size_t at = kListTimestampHeaderSize;
    KeyRotation rotation;
    rotation.number = Load64(p + at);
    rotation.public_key.assign(bytes.substr(at + 8, kP256SpkiSize));
    rotation.signature.assign(bytes.substr(at + 8 + kP256SpkiSize, kP256SignatureSize));
    if (rotation.number == 0 || !IsP256PublicKeyDer(rotation.public_key)) {
      return fail(ListTimestampProblem::kBadRotation);
    }
    timestamp.rotation = std::move(rotation);
  }
  parsed.signed_part = bytes.substr(0, signed_size);
  parsed.signature = bytes.substr(signed_size);
  return parsed;
}

std::string EncodeListTimestamp(const ListTimestamp& timestamp) {
  std::string out(kListTimestampMagic);
  Store32(kListTimestampFormat, out);
  Store32(timestamp.rotation ? kTimestampHasRotation : 0, out);
  out.append(reinterpret_cast<const char*>(timestamp.list_sha256.data()),
             timestamp.list_sha256.size());
  Store64(timestamp.version, out);
  Store64(timestamp.expires, out);
  if (const std::optional<KeyRotation>& rotation = timestamp.rotation) {
    if (rotation->public_key.size() != kP256SpkiSize ||
        rotation->signature.size() != kP256SignatureSize) {
      throw std::invalid_argument("a key rotation needs a 91-byte key and a 64-byte signature");
    }
    Store64(rotation->number, out);
    out += rotation->public_key;
    out += rotation->signature;
  }
  return out;
}

std::string KeyRotationMessage(uint64_t number, std::string_view public_key) {
  std::string message(kKeyRotationMagic);
  Store64(number, message);
  message += public_key;
  return message;
}

std::string KeyRotationText(const KeyRotation& rotation, char separator) {
  return std::to_string(rotation.number) + separator + EncodeBase64(rotation.public_key) +
         separator + EncodeBase64(rotation.signature);
}

std::optional<KeyRotation> KeyRotationFromText(std::string_view number,
                                               std::string_view public_key,
                                               std::string_view signature) {
  const std::optional<uint64_t> parsed_number = ParseDecimal<uint64_t>(number);
  std::optional<std::string> key = DecodeBase64(public_key);
  std::optional<std::string> signature_bytes = DecodeBase64(signature);
  if (!parsed_number || *parsed_number == 0 || !key || !IsP256PublicKeyDer(*key) ||
      !signature_bytes || signature_bytes->size() != kP256SignatureSize) {
    return std::nullopt;
  }
  return KeyRotation{*parsed_number, std::move(*key), std::move(*signature_bytes)};
}

std::string UtcTimeText(uint64_t seconds_since_1970) {
  // Days to a civil date (proleptic Gregorian), so that no C library's
  // range of time_t limits it.
  const uint64_t days = seconds_since_1970 / 86400;
  const uint64_t second_of_day = seconds_since_1970 % 86400;
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04llu-%02llu-%02llu %02llu:%02llu:%02llu UTC",
                static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(second_of_day / 3600),
                static_cast<unsigned long long>(second_of_day / 60 % 60),
                static_cast<unsigned long long>(second_of_day % 60));
  return text;
}

}  // namespace varnelo
