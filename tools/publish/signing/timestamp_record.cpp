/*
 * Turns a TimestampRecord into its text and back. Reading is strict: a missing last line end, a
 * wrong header, a wrong number of lines or fields, or a value that does not decode gives nullopt,
 * never a partly filled record. ParseTimestampRecord checks the layout and hands a rotation line
 * to ParseRotation, which checks the values.
 */
#include "tools/publish/signing/timestamp_record.h"

#include <vector>

#include "common/base64.h"
#include "common/text_fields.h"
#include "format/p256_key.h"

namespace varnelo::publish {

namespace {

constexpr std::string_view kHeader = "varnelo-publish timestamp 1";
constexpr std::string_view kUnknownSigner = "-";

// Needs the five fields that the caller has counted; fields[0] is the word "rotation". An unknown
// signer leaves recorded.signer empty, which FormatTimestampRecord writes as "-" again.
std::optional<RecordedRotation> ParseRotation(const std::vector<std::string_view>& fields) {
  std::optional<KeyRotation> rotation = KeyRotationFromText(fields[1], fields[2], fields[3]);
  if (!rotation) return std::nullopt;
  RecordedRotation recorded;
  recorded.rotation = std::move(*rotation);
  if (fields[4] != kUnknownSigner) {
    std::optional<std::string> signer = DecodeBase64(fields[4]);
    if (!signer || !IsP256PublicKeyDer(*signer)) return std::nullopt;
    recorded.signer = std::move(*signer);
  }
  return recorded;
}

}  // namespace

std::string FormatTimestampRecord(const TimestampRecord& record) {
  std::string text(kHeader);
  text += "\nversion\t" + std::to_string(record.version) + "\n";
  if (const std::optional<RecordedRotation>& recorded = record.rotation) {
    text += "rotation\t" + KeyRotationText(recorded->rotation, '\t') + "\t" +
            (recorded->signer.empty() ? std::string(kUnknownSigner)
                                      : EncodeBase64(recorded->signer)) +
            "\n";
  }
  return text;
}

std::optional<TimestampRecord> ParseTimestampRecord(std::string_view text) {
  // A text cut off in its last line is refused here instead of being read with a shortened value,
  // such as version 12 for 123.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  const std::vector<std::string_view> lines = SplitFields(text, '\n');
  if (lines.size() < 2 || lines.size() > 3 || lines[0] != kHeader) return std::nullopt;
  TimestampRecord record;
  const std::vector<std::string_view> version = SplitFields(lines[1], '\t');
  if (version.size() != 2 || version[0] != "version") return std::nullopt;
  const std::optional<uint64_t> version_number = ParseDecimal<uint64_t>(version[1]);
  if (!version_number) return std::nullopt;
  record.version = *version_number;
  if (lines.size() == 3) {
    const std::vector<std::string_view> fields = SplitFields(lines[2], '\t');
    if (fields.size() != 5 || fields[0] != "rotation") return std::nullopt;
    record.rotation = ParseRotation(fields);
    if (!record.rotation) return std::nullopt;
  }
  return record;
}

}  // namespace varnelo::publish
