/*
 * Writes and reads the text form of a TimestampRecord, with its own helpers for splitting and for
 * numbers. ParseTimestampRecord cuts the text into lines and the lines into fields, checks their
 * counts, and passes a third line to ParseRotation. A mismatch gives nullopt, so a caller gets a
 * whole record or none.
 */
#include "tools/publish/timestamp_record.h"

#include <charconv>
#include <vector>

#include "common/base64.h"
#include "common/p256_key.h"

namespace varnelo::publish {

namespace {

constexpr std::string_view kHeader = "varnelo-publish timestamp 1";
constexpr std::string_view kUnknownSigner = "-";

// Gives one field more than there are separators, so empty fields count: "a,,b" split at commas
// gives "a", "" and "b", and an empty text gives one empty field. The fields are views into the
// characters of text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  while (true) {
    const size_t at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// from_chars alone would stop at the x of "12x" and report 12, so ptr must also have reached the
// end. A number too large for uint64_t is refused through ec. value may have changed even when the
// result is false.
bool ParseDecimal(std::string_view text, uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

std::optional<RecordedRotation> ParseRotation(const std::vector<std::string_view>& fields) {
  RecordedRotation recorded;
  KeyRotation& rotation = recorded.rotation;
  std::optional<std::string> key = DecodeBase64(fields[2]);
  std::optional<std::string> signature = DecodeBase64(fields[3]);
  // key and signature are each tested for a value before they are dereferenced, so the order of
  // these tests matters.
  if (!ParseDecimal(fields[1], rotation.number) || rotation.number == 0 || !key ||
      !IsP256PublicKeyDer(*key) || !signature || signature->size() != kP256SignatureSize) {
    return std::nullopt;
  }
  rotation.public_key = std::move(*key);
  rotation.signature = std::move(*signature);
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
    const KeyRotation& rotation = recorded->rotation;
    text += "rotation\t" + std::to_string(rotation.number) + "\t" +
            EncodeBase64(rotation.public_key) + "\t" + EncodeBase64(rotation.signature) + "\t" +
            (recorded->signer.empty() ? std::string(kUnknownSigner)
                                      : EncodeBase64(recorded->signer)) +
            "\n";
  }
  return text;
}

std::optional<TimestampRecord> ParseTimestampRecord(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  // With the last line end left on, Split would give an extra empty line and the count below would
  // be one too high.
  text.remove_suffix(1);
  const std::vector<std::string_view> lines = Split(text, '\n');
  if (lines.size() < 2 || lines.size() > 3 || lines[0] != kHeader) return std::nullopt;
  TimestampRecord record;
  const std::vector<std::string_view> version = Split(lines[1], '\t');
  if (version.size() != 2 || version[0] != "version" || !ParseDecimal(version[1], record.version)) {
    return std::nullopt;
  }
  if (lines.size() == 3) {
    const std::vector<std::string_view> fields = Split(lines[2], '\t');
    if (fields.size() != 5 || fields[0] != "rotation") return std::nullopt;
    record.rotation = ParseRotation(fields);
    if (!record.rotation) return std::nullopt;
  }
  return record;
}

}  // namespace varnelo::publish
