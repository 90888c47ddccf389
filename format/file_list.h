// The file list as the installer reads it: a MessagePack map whose entry
// "files" maps each relative path (UTF-8, backslash-separated) to the MD5 text
// of the file's content, in the order in which the installer processes them.
//
// A signed list adds "published" and "signature" after "files" (the framing
// and the signature's entry are in format/signed_list.h); the publisher
// signs with the maker's key. Lists are read by format/file_list_reader.h,
// which takes every MessagePack form; this writer uses the smallest form of
// each element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// One entry as the publisher writes it (the installer reads entries into
// update/list_policy.h's ListEntry).
struct ListEntryToWrite {
  std::string relative_path;  // UTF-8, components joined by backslashes
  std::string md5_text;       // 32 lower-case hexadecimal digits
};

// The whole unsigned document: a map of one pair, "files" -> the entries in
// the given order.
[[nodiscard]] std::string EncodeFileList(const std::vector<ListEntryToWrite>& entries);

// The part of a signed list that its signature covers: a map announced with
// three pairs, "files" -> the entries, then "published" -> `published`.
[[nodiscard]] std::string EncodeSignedListPart(const std::vector<ListEntryToWrite>& entries,
                                               uint64_t published);

// The "published" value of a list in the signed form, as the installer reads
// it (ParseFileList); nullopt for any other document, and for a list the
// installer refuses to read.
[[nodiscard]] std::optional<uint64_t> PublishedTimeOfList(std::string_view document);

// The "published" value of the next list: the clock's `now` (seconds since
// 1970), but always later than `previous`, the value of the list it
// replaces. nullopt when `previous` leaves no later value up to
// kLatestPublishedTime (format/file_list_reader.h), the latest the installer
// takes.
[[nodiscard]] std::optional<uint64_t> NextPublishedTime(int64_t now,
                                                        std::optional<uint64_t> previous);

}  // namespace varnelo
