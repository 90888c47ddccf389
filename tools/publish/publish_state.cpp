/*
 * Writes the archive records as a header line and one tab-separated line each, and reads them
 * back. Nothing is escaped, so a remote name must hold no tab or line break. A malformed line
 * costs only its own record, while a different header yields an empty state.
 */
#include "tools/publish/publish_state.h"

#include <vector>

#include "common/text_fields.h"

namespace varnelo::publish {

namespace {

constexpr std::string_view kHeader = "varnelo-publish state 1";

bool IsMd5Text(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string FormatState(const PublishState& state) {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [remote_name, record] : state) {
    text += remote_name;
    text += '\t';
    text += record.md5_text;
    text += '\t';
    text += std::to_string(record.archive_size);
    text += '\t';
    text += std::to_string(record.archive_mtime_ns);
    text += '\n';
  }
  return text;
}

PublishState ParseState(std::string_view text) {
  PublishState state;
  const size_t first_end = text.find('\n');
  if (text.substr(0, first_end) != kHeader) return state;
  text.remove_prefix(first_end == std::string_view::npos ? text.size() : first_end + 1);
  while (!text.empty()) {
    // A last line without a line break gives npos: the whole rest is then taken as the line, and
    // the loop ends.
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::vector<std::string_view> fields = SplitFields(line, '\t');
    if (fields.size() != 4 || fields[0].empty() || !IsMd5Text(fields[1])) continue;
    const std::optional<uint64_t> size = ParseDecimal<uint64_t>(fields[2]);
    const auto mtime = ParseDecimal<decltype(ArchiveRecord::archive_mtime_ns)>(fields[3]);
    // Asks whether both numbers could be parsed, not what they are: a size of 0 is kept.
    if (!size || !mtime) continue;
    ArchiveRecord record;
    record.archive_size = *size;
    record.archive_mtime_ns = *mtime;
    record.md5_text = fields[1];
    // Of two lines with the same remote name, the later one wins.
    state[std::string(fields[0])] = std::move(record);
  }
  return state;
}

}  // namespace varnelo::publish
