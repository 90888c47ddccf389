// The one reader of the file list (format/file_list.h says what the
// publisher writes): the fetched list a run accepts, the list a completed
// run kept and the publisher's previous list are all read here.
//
// A list is a MessagePack map (common/msgpack_reader.h) whose entry "files"
// maps each relative path (text) to the MD5 text of the file's content, in
// the order in which the installer processes them. Entries other than
// "files" are ignored, except:
//   - "published", a non-negative integer (seconds since 1970), read where
//     the root has one;
//   - the signed form (format/signed_list.h): a document framed as signed
//     must have the signed shape, the root exactly "files", "published" and
//     "signature" in this order with "published" a non-negative integer.
// The signature itself is not checked here: that is for whoever holds the
// maker's key.
//
// The reader is platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/common_failures.h"
#include "format/format_failures.h"

namespace varnelo {

// The latest publication time the installer takes: seconds in a signed
// 64-bit integer. The publisher never writes a later one (NextPublishedTime
// in format/file_list.h).
inline constexpr uint64_t kLatestPublishedTime = 0x7FFFFFFFFFFFFFFFull;

struct FileListEntry {
  std::u16string relative_path;  // as listed: components joined by backslashes
  std::u16string md5_text;       // exactly as listed
  friend bool operator==(const FileListEntry&, const FileListEntry&) = default;
};

struct [[nodiscard]] ParsedFileList {
  FileListProblem problem = FileListProblem::kNone;
  // kMessagePack: why the MessagePack reader refused the bytes.
  MsgPackError msgpack_error = MsgPackError::kNone;
  // Where the problem is: the MessagePack reader's offset and byte (as in
  // MsgPackLoadResult), or for kKeyNotText and kValueNotText the entry's
  // place in list order and its key's text (a string's text, an integer's
  // decimal form, "true" or "false"; empty for other keys).
  uint64_t offset = 0;
  uint8_t byte = 0;
  size_t entry = 0;
  std::u16string entry_key;

  // The list, without a problem:
  std::vector<FileListEntry> entries;  // in list order, duplicates kept
  // Always there in the signed form; otherwise where the root holds a
  // non-negative integer under "published".
  std::optional<uint64_t> published;
  // The signed form: the bytes the signature covers and the 64 signature
  // bytes (r then s), views into the bytes given to ParseFileList. Empty
  // otherwise.
  bool is_signed = false;
  std::string_view signed_part;
  std::string_view signature;

  bool ok() const { return problem == FileListProblem::kNone; }
};

// Reads a list document. With a problem, nothing but the problem and where
// it is are filled in. The first problem counts, in this order: loading;
// the signed shape; "files"; then entry by entry, its key before its value.
[[nodiscard]] ParsedFileList ParseFileList(std::string_view bytes);

}  // namespace varnelo
