/*
 * Keeps the publisher's list of past releases as text and derives from it what a new release
 * needs. ParseReleaseHistory reads what FormatReleaseHistory writes and gives up on the whole text
 * at the first line that does not fit. ReleaseOfList makes a record from a served list, and
 * WithRelease appends one and drops the oldest. PatchPairsOf and VersionsOf only read such
 * records, comparing MD5 texts as plain strings, so one spelling of a digest has to be used
 * throughout.
 */
#include "tools/publish/release_history.h"

#include <algorithm>
#include <map>

#include "common/hex_text.h"
#include "common/md5.h"
#include "common/utf8.h"
#include "format/file_list_reader.h"
#include "format/pack_index.h"

namespace varnelo::publish {

namespace {

constexpr std::string_view kHeader = "varnelo-publish history 1";
constexpr std::string_view kReleaseTag = "release\t";

bool IsLowerMd5Text(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string FormatReleaseHistory(const ReleaseHistory& history) {
  std::string text(kHeader);
  text += '\n';
  for (const Release& release : history) {
    text += kReleaseTag;
    text += HexText(release.list_sha256);
    text += '\n';
    for (const ReleaseFile& file : release.files) {
      text += file.md5_text;
      text += '\t';
      text += file.relative_path;
      text += '\n';
    }
  }
  return text;
}

std::optional<ReleaseHistory> ParseReleaseHistory(std::string_view text) {
  // The line break is compared too, so a header ending in "10" does not pass for "1". A shorter
  // text compares unequal, which keeps remove_prefix within bounds.
  if (text.substr(0, kHeader.size() + 1) != std::string(kHeader) + "\n") return std::nullopt;
  text.remove_prefix(kHeader.size() + 1);
  ReleaseHistory history;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // A file line cannot be mistaken for this one: it starts with 32 hexadecimal digits, and "r"
    // is none.
    if (line.substr(0, kReleaseTag.size()) == kReleaseTag) {
      const std::optional<Sha256Digest> digest = DigestFromHex<32>(line.substr(kReleaseTag.size()));
      if (!digest) return std::nullopt;
      history.push_back({*digest, {}});
      continue;
    }
    const size_t tab = line.find('\t');
    // A file line needs a release before it to belong to, and a path that is not empty after its
    // first tab.
    if (history.empty() || tab == std::string_view::npos || !IsLowerMd5Text(line.substr(0, tab)) ||
        tab + 1 == line.size()) {
      return std::nullopt;
    }
    history.back().files.push_back(
        {std::string(line.substr(tab + 1)), std::string(line.substr(0, tab))});
  }
  return history;
}

std::optional<Release> ReleaseOfList(std::string_view document, const Sha256Digest& list_sha256) {
  const ParsedFileList list = ParseFileList(document);
  if (!list.ok()) return std::nullopt;
  Release release{list_sha256, {}};
  for (const FileListEntry& entry : list.entries) {
    // Decoding and writing the digest again gives every record HexText's spelling, whatever the
    // list used.
    const std::optional<Md5Digest> md5 = Md5DigestFromHex(Utf16ToUtf8(entry.md5_text));
    if (md5) release.files.push_back({Utf16ToUtf8(entry.relative_path), HexText(*md5)});
  }
  return release;
}

ReleaseHistory WithRelease(ReleaseHistory history, Release release, size_t keep) {
  // Only the newest release is compared; an older one with the same list stays as a separate
  // entry.
  if (!history.empty() && history.back().list_sha256 == release.list_sha256) history.pop_back();
  history.push_back(std::move(release));
  // With 4 releases and a `keep` of 3 the first is erased. The check keeps the iterator from going
  // before the beginning.
  if (history.size() > keep) {
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
  }
  return history;
}

std::vector<PatchPair> PatchPairsOf(const ReleaseHistory& earlier,
                                    const std::vector<ReleaseFile>& current, size_t depth) {
  std::map<std::string, std::set<std::string>> versions_of_path;
  // With 5 earlier releases and a depth of 2 this is 3, so releases 3 and 4 are read. Fewer
  // releases than `depth` start at 0 instead of wrapping around.
  const size_t first = earlier.size() > depth ? earlier.size() - depth : 0;
  for (size_t i = first; i < earlier.size(); ++i) {
    for (const ReleaseFile& file : earlier[i].files) {
      versions_of_path[file.relative_path].insert(file.md5_text);
    }
  }
  // If a path had versions A and B and now has B, only (A, B) is added; a new path adds nothing.
  // The set merges the same change under two paths and gives the order.
  std::set<PatchPair> pairs;
  for (const ReleaseFile& file : current) {
    const auto found = versions_of_path.find(file.relative_path);
    if (found == versions_of_path.end()) continue;
    for (const std::string& old_md5 : found->second) {
      if (old_md5 != file.md5_text) pairs.insert({old_md5, file.md5_text});
    }
  }
  return {pairs.begin(), pairs.end()};
}

std::set<std::string> VersionsOf(const ReleaseHistory& history) {
  std::set<std::string> versions;
  for (const Release& release : history) {
    for (const ReleaseFile& file : release.files) versions.insert(file.md5_text);
  }
  return versions;
}

}  // namespace varnelo::publish
