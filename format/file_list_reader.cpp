/*
 * Turns the bytes of a list document into entries in UTF-16, or into the first problem met and its
 * place. The bytes are loaded as MessagePack first, then split by their framing, and only a
 * document framed as signed must pass SignedShape before its entries are read. Paths and MD5 texts
 * are copied, but the signature's views point into the caller's bytes, which must outlive them.
 */
#include "format/file_list_reader.h"

#include "common/msgpack_reader.h"
#include "common/utf8.h"
#include "format/signed_list.h"

namespace varnelo {

namespace {

using T = MsgPackType;

// Text that the MessagePack reader checked when it loaded.
std::u16string Utf16(std::string_view utf8) {
  std::u16string text;
  uint8_t bad = 0;
  (void)DecodeUtf8Strict(utf8, &text, &bad);
  return text;
}

// The signed form's root: "files", "published", "signature", in this order,
// "published" a non-negative integer (of any format: the publisher writes
// the smallest, other writers may not).
FileListProblem SignedShape(const MsgPackNode& root) {
  const auto children = root.children();
  const auto is_string_key = [](const MsgPackNode& child, std::string_view name) {
    return child.key_type() == T::kString && child.key_text() == name;
  };
  // The count is compared first, so a root with fewer than three children is refused before any of
  // them is indexed.
  if (children.size() != 3 || !is_string_key(children[0], "files") ||
      !is_string_key(children[1], "published") || !is_string_key(children[2], "signature")) {
    return FileListProblem::kSignedRootKeys;
  }
  if (children[1].type() != T::kInteger) return FileListProblem::kPublishedNotInteger;
  if (!children[1].non_negative_integer()) return FileListProblem::kPublishedNegative;
  return FileListProblem::kNone;
}

}  // namespace

ParsedFileList ParseFileList(std::string_view bytes) {
  ParsedFileList list;
  MsgPackNode root;
  if (const MsgPackLoadResult loaded = root.Load(bytes); !loaded.ok()) {
    list.problem = FileListProblem::kMessagePack;
    list.msgpack_error = loaded.error;
    list.offset = loaded.offset;
    list.byte = loaded.byte;
    return list;
  }

  const SignedListSplit split = SplitSignedList(bytes);
  if (split.form == SignedListForm::kSigned) {
    if ((list.problem = SignedShape(root)) != FileListProblem::kNone) return list;
  }

  const MsgPackNode* files = root.Find("files");
  if (files == nullptr) {
    list.problem = FileListProblem::kNoFiles;
    return list;
  }
  if (files->type() != T::kMap) {
    list.problem = FileListProblem::kFilesNotMap;
    return list;
  }
  const auto children = files->children();
  list.entries.reserve(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    const MsgPackNode& entry = children[i];
    // Only the types are checked here: neither the path rules nor the form of the MD5 text is
    // applied.
    if (entry.key_type() != T::kString || entry.type() != T::kString) {
      list.problem = entry.key_type() != T::kString ? FileListProblem::kKeyNotText
                                                    : FileListProblem::kValueNotText;
      list.entry = i;
      list.entry_key = Utf16(entry.key_text());
      // Entries read before the bad one are dropped: if the third is at fault, `entry` is 2 and
      // the first two are cleared, so a caller never gets part of a list.
      list.entries.clear();
      return list;
    }
    list.entries.push_back({Utf16(entry.key_text()), Utf16(entry.text())});
  }

  // Without the signed framing this value is optional, and a negative one leaves `published` unset
  // instead of failing the list.
  if (const MsgPackNode* published = root.Find("published")) {
    list.published = published->non_negative_integer();
  }
  if (split.form == SignedListForm::kSigned) {
    list.is_signed = true;
    list.signed_part = split.signed_bytes;
    list.signature = split.signature;
  }
  return list;
}

}  // namespace varnelo
