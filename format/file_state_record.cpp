/*
 * Writes and reads the text record of installed files and answers questions from it.
 * FormatFileStateRecord puts one line per file between a header and a closing MD5 line;
 * ParseFileStateRecord checks that frame before it reads a single line, and gives back either all
 * files or nothing. FileStateLookup then indexes the parsed files by path and compares them with a
 * file's present stamp or its listed MD5.
 */
#include "format/file_state_record.h"

#include <algorithm>
#include <charconv>

#include "common/md5.h"

namespace varnelo {
namespace {

constexpr std::string_view kHeader = "varnelo files.state 1\n";
constexpr std::string_view kCheckPrefix = "md5 ";

bool IsMd5Text(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The next field up to a blank, consumed with the blank.
std::optional<std::string_view> Field(std::string_view& line) {
  const size_t blank = line.find(' ');
  // A field must be followed by a blank and hold at least one character, so two blanks in a row
  // fail. On failure `line` is left as it was.
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  const std::string_view field = line.substr(0, blank);
  line.remove_prefix(blank + 1);
  return field;
}

template <typename Number>
std::optional<Number> DecimalField(std::string_view& line) {
  const std::optional<std::string_view> field = Field(line);
  if (!field) return std::nullopt;
  // Plain digits only: no sign, no leading zeros but "0" itself.
  if ((*field)[0] < '0' || (*field)[0] > '9' || (field->size() > 1 && (*field)[0] == '0')) {
    return std::nullopt;
  }
  Number value{};
  // A number too large for its type is an error, not wrapped: 4294967296 fails as a 32-bit volume.
  // The end check refuses "12x", where the conversion stops at the x.
  const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
  if (error != std::errc() || end != field->data() + field->size()) return std::nullopt;
  return value;
}

std::optional<RecordedFile> ParseLine(std::string_view line) {
  RecordedFile file;
  // Each call takes its field off the front of `line`, so these calls must keep the order in which
  // FormatFileStateRecord writes the fields.
  const auto size = DecimalField<uint64_t>(line);
  const auto last_write = DecimalField<uint64_t>(line);
  const auto volume = DecimalField<uint32_t>(line);
  const auto file_index = DecimalField<uint64_t>(line);
  const auto md5 = Field(line);
  // What is left after the MD5 text is the path, blanks included, which is why the path comes
  // last: a rest of "a b.txt" is one path. An empty rest is refused.
  if (!size || !last_write || !volume || !file_index || !md5 || !IsMd5Text(*md5) ||
      line.empty()) {
    return std::nullopt;
  }
  file.stamp = {*size, *last_write, *volume, *file_index};
  file.md5 = std::string(*md5);
  file.relative_path = std::string(line);
  return file;
}

}  // namespace

std::string FormatFileStateRecord(const std::vector<RecordedFile>& files) {
  std::string text(kHeader);
  for (const RecordedFile& file : files) {
    // A path with a line break could not be read back; lists never name one.
    if (file.relative_path.find_first_of("\r\n") != std::string::npos) continue;
    text += std::to_string(file.stamp.size) + ' ' + std::to_string(file.stamp.last_write) + ' ' +
            std::to_string(file.stamp.volume) + ' ' + std::to_string(file.stamp.file_index) +
            ' ' + file.md5 + ' ' + file.relative_path + '\n';
  }
  // The sum is taken before the closing line is added, so it covers the header and every file line
  // but not itself.
  const std::string check = Md5TextOf(text);
  text += kCheckPrefix;
  text += check;
  text += '\n';
  return text;
}

std::optional<std::vector<RecordedFile>> ParseFileStateRecord(std::string_view bytes) {
  // The 33 are the 32 digits and the final line break. This length test also keeps the subtraction
  // below from wrapping.
  if (bytes.size() < kHeader.size() + kCheckPrefix.size() + 33 || bytes.back() != '\n') {
    return std::nullopt;
  }
  const size_t check_at = bytes.size() - (kCheckPrefix.size() + 33);
  const std::string_view body = bytes.substr(0, check_at);
  const std::string_view check = bytes.substr(check_at);
  if (check.substr(0, kCheckPrefix.size()) != kCheckPrefix ||
      check.substr(kCheckPrefix.size(), 32) != Md5TextOf(body) ||
      body.substr(0, kHeader.size()) != kHeader) {
    return std::nullopt;
  }
  std::vector<RecordedFile> files;
  std::string_view rest = body.substr(kHeader.size());
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<RecordedFile> file = ParseLine(rest.substr(0, end));
    if (!file) return std::nullopt;
    files.push_back(std::move(*file));
    rest.remove_prefix(end + 1);
  }
  return files;
}

FileStateLookup::FileStateLookup(const std::vector<RecordedFile>& files, uint64_t record_written)
    : record_written_(record_written) {
  // For a path recorded twice the later entry replaces the earlier. The key is the exact spelling,
  // letter case included.
  for (const RecordedFile& file : files) files_[file.relative_path] = {file.stamp, file.md5};
}

const std::string* FileStateLookup::TrustedMd5(std::string_view relative_path,
                                               const FileStamp& now) const {
  const auto found = files_.find(std::string(relative_path));
  if (found == files_.end() || !(found->second.stamp == now)) return nullptr;
  // The first comparison keeps the unsigned subtraction from wrapping when the file is newer than
  // the record. With a record written at tick 100,000,000, a last write at 80,000,000 is accepted
  // and one at 80,000,001 is not.
  if (now.last_write > record_written_ || record_written_ - now.last_write < kRacyWindowTicks) {
    return nullptr;
  }
  return &found->second.md5;
}

uint64_t FileStateLookup::RecordedSizeIfChanged(std::string_view relative_path,
                                                std::string_view listed_md5) const {
  const auto found = files_.find(std::string(relative_path));
  if (found == files_.end() || found->second.md5 == listed_md5) return 0;
  return found->second.stamp.size;
}

}  // namespace varnelo
