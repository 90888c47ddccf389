// The file list as the installer reads it: a MessagePack map whose entry
// "files" maps each relative path (UTF-8, backslash-separated) to the MD5 text
// of the file's content, in the order in which the installer processes them.
//
// A signed list adds "published" and "signature" after "files" (the framing
// is described in update/signed_list.h); the signature itself is made by the
// tool with the maker's key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::publish {

// The relative path whose remote name the list is served under.
inline constexpr std::string_view kFileListPath = "log\\files.msgpack";

struct ListEntry {
  std::string relative_path;  // UTF-8, components joined by backslashes
  std::string md5_text;       // 32 lower-case hexadecimal digits
};

// The whole unsigned document: a map of one pair, "files" -> the entries in
// the given order.
std::string EncodeFileList(const std::vector<ListEntry>& entries);

// The part of a signed list that its signature covers: a map announced with
// three pairs, "files" -> the entries, then "published" -> `published`.
std::string EncodeSignedListPart(const std::vector<ListEntry>& entries, uint64_t published);

// The signed list: `signed_part`, then "signature" -> bin 8 of the 64 bytes
// r then s.
std::string AppendListSignature(std::string_view signed_part, std::string_view signature_r_s);

// Whether a list document is in the signed form (its framing; the signature
// is not checked).
bool IsSignedList(std::string_view document);

// The "published" value of a list in the signed form as this tool writes it
// (the unsigned integer right before the signature, in any of its
// MessagePack forms); nullopt for any other document.
std::optional<uint64_t> PublishedTimeOfList(std::string_view document);

// The "published" value of the next list: the clock's `now` (seconds since
// 1970), but always later than `previous`, the value of the list it
// replaces. nullopt when `previous` leaves no later value that a reader's
// signed 64-bit integer holds.
std::optional<uint64_t> NextPublishedTime(int64_t now, std::optional<uint64_t> previous);

}  // namespace varnelo::publish
