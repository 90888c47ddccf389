/*
 * Splits a signed file list from its signature and joins the two again. SplitSignedList doesn't
 * walk the MessagePack entries: it checks the first byte, then counts back from the end to a
 * trailer of fixed size. AppendListSignature writes that same trailer.
 */
#include "format/signed_list.h"

#include <stdexcept>

namespace varnelo {

SignedListSplit SplitSignedList(std::string_view document) {
  SignedListSplit split;
  // The root map's header and at least one byte of its first entry.
  if (document.size() < 2 + kListSignatureTrailerSize) {
    split.form = SignedListForm::kTooShort;
    return split;
  }
  if (document.front() != kSignedListRootHeader) {
    split.form = SignedListForm::kNotThreeEntryMap;
    return split;
  }
  // The trailer is 12 + 64 = 76 bytes: in a document of 300 bytes the header starts at 224 and the
  // signature at 236.
  const size_t signed_size = document.size() - kListSignatureTrailerSize;
  if (document.substr(signed_size, kListSignatureHeader.size()) != kListSignatureHeader) {
    split.form = SignedListForm::kNoSignatureAtEnd;
    return split;
  }
  split.form = SignedListForm::kSigned;
  split.signed_bytes = document.substr(0, signed_size);
  split.signature = document.substr(signed_size + kListSignatureHeader.size());
  return split;
}

std::string AppendListSignature(std::string_view signed_part, std::string_view signature_r_s) {
  if (signature_r_s.size() != kListSignatureSize) {
    throw std::invalid_argument("a list signature has 64 bytes");
  }
  std::string document;
  document.reserve(signed_part.size() + kListSignatureTrailerSize);
  document += signed_part;
  document += kListSignatureHeader;
  document += signature_r_s;
  return document;
}

bool IsSignedList(std::string_view document) {
  return SplitSignedList(document).form == SignedListForm::kSigned;
}

}  // namespace varnelo
