/*
 * Reads and writes the binary list timestamp, converts key rotations to and from text, and formats
 * times for people. Parsing goes from the common document head to the flags, from the flags to the
 * exact size, and then through the fields in the order the encoder writes them, so the two
 * functions must change together. A rotation is checked for form here, while its signature is left
 * to code that has the keys. The functions share no mutable state.
 */
#include "format/list_timestamp.h"

#include <cstdio>
#include <stdexcept>

#include "common/base64.h"
#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/text_fields.h"
#include "format/binary_document.h"

namespace varnelo {

namespace {

constexpr DocumentKind kTimestampKind{kListTimestampMagic, kListTimestampFormat,
                                      kTimestampHasRotation};
constexpr DocumentHeadProblems<ListTimestampProblem> kHeadProblems{
    ListTimestampProblem::kWrongMagic, ListTimestampProblem::kUnknownFormat,
    ListTimestampProblem::kUnknownFlags};
// The head has to be 16 bytes for this to hold: 16 + 32 + 8 + 8 = 64. A field added or resized on
// one side alone stops the build instead of shifting the offsets.
static_assert(kDocumentHeadSize + 32 + 8 + 8 == kListTimestampHeaderSize);
static_assert(kDocumentSignatureSize == kListTimestampSignatureSize);

}  // namespace

ParsedListTimestamp ParseListTimestamp(std::string_view bytes) {
  ParsedListTimestamp parsed;
  // Builds a fresh result, so a failure found halfway through does not hand out the fields already
  // read.
  const auto fail = [](ListTimestampProblem problem) {
    ParsedListTimestamp failed;
    failed.problem = problem;
    return failed;
  };
  // The least a timestamp can be is 64 + 64 = 128 bytes. The exact size depends on the flags,
  // which cannot be read before this much is known to be there.
  if (bytes.size() < kListTimestampHeaderSize + kListTimestampSignatureSize) {
    return fail(ListTimestampProblem::kWrongSize);
  }
  ByteReader reader(bytes);
  uint32_t flags = 0;
  if (const auto problem = ReadDocumentHead(reader, kTimestampKind, kHeadProblems, &flags)) {
    return fail(*problem);
  }
  const bool has_rotation = (flags & kTimestampHasRotation) != 0;
  const size_t signed_size = kListTimestampHeaderSize + (has_rotation ? kKeyRotationSize : 0);
  // Equality, not a minimum: 128 bytes without a rotation, or 64 + (8 + 91 + 64) + 64 = 291 with
  // one. A flag that disagrees with the length is thus refused, as are trailing bytes.
  if (bytes.size() != signed_size + kListTimestampSignatureSize) {
    return fail(ListTimestampProblem::kWrongSize);
  }
  // The size above holds every field, so the reads below stay in bounds.
  ListTimestamp& timestamp = parsed.timestamp;
  timestamp.list_sha256 = reader.Bytes<32>();
  timestamp.version = reader.U64();
  timestamp.expires = reader.U64();
  if (has_rotation) {
    KeyRotation rotation;
    rotation.number = reader.U64();
    rotation.public_key.assign(reader.Text(kP256SpkiSize));
    rotation.signature.assign(reader.Text(kP256SignatureSize));
    // Number 0 is kept out because CheckListTimestamp uses 0 to stand for "no rotation yet" when
    // it compares numbers.
    if (rotation.number == 0 || !IsP256PublicKeyDer(rotation.public_key)) {
      return fail(ListTimestampProblem::kBadRotation);
    }
    timestamp.rotation = std::move(rotation);
  }
  // Both parts are views, so the caller's buffer must outlive any use of them.
  const SignedDocumentParts parts = SplitSignedDocument(bytes, signed_size);
  parsed.signed_part = parts.signed_part;
  parsed.signature = parts.signature;
  return parsed;
}

std::string EncodeListTimestamp(const ListTimestamp& timestamp) {
  ByteWriter out;
  WriteDocumentHead(out, kTimestampKind, timestamp.rotation ? kTimestampHasRotation : 0);
  out.Bytes(timestamp.list_sha256);
  out.U64(timestamp.version);
  out.U64(timestamp.expires);
  if (const std::optional<KeyRotation>& rotation = timestamp.rotation) {
    // The fields are written without lengths, so a key one byte short would move everything after
    // it and the reader would cut the fields in the wrong places.
    if (rotation->public_key.size() != kP256SpkiSize ||
        rotation->signature.size() != kP256SignatureSize) {
      throw std::invalid_argument("a key rotation needs a 91-byte key and a 64-byte signature");
    }
    out.U64(rotation->number);
    out.Text(rotation->public_key);
    out.Text(rotation->signature);
  }
  return out.Take();
}

// The leading magic differs from a timestamp's, so a backup key signature over one kind of message
// cannot be presented as a signature over the other.
std::string KeyRotationMessage(uint64_t number, std::string_view public_key) {
  ByteWriter message;
  message.Text(kKeyRotationMagic);
  message.U64(number);
  message.Text(public_key);
  return message.Take();
}

// The separator must be a character that neither decimal digits nor Base64 use, or the fields
// could not be split again; the kept record uses a blank.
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
  // The order matters: the number and the key are dereferenced only after the test that they
  // exist.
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
  // Shifts day 0 from 1970-01-01 to 0000-03-01. With years starting in March, the leap day comes
  // last and month lengths follow one formula.
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For 1970-01-01, z is 719468, era 4 and doe
  // 135080, which gives yoe 369 and doy 306.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March as 0. Continuing the example, mp is 10, so the month is 1 and the day
  // 1; January and February belong to the next civil year, hence 1969 + 1 = 1970.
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
