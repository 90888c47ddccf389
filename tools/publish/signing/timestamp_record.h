// The publisher's record of the list's timestamps, kept in its private
// folder (never served) as "timestamp": the version of the last timestamp it
// wrote, so that versions keep growing even where the served timestamp is
// lost or removed (an unsigned publication removes it), and the newest key
// rotation, which every later timestamp carries.
//
// Text, one item a line, fields separated by tabs:
//   varnelo-publish timestamp 1
//   version<TAB><decimal>
//   rotation<TAB><number><TAB><key><TAB><signature><TAB><signer>   (optional)
// where key is the Base64 of the rotated-to key's DER SubjectPublicKeyInfo,
// signature the Base64 of the 64 bytes r then s, and signer the Base64 of
// the DER of the key that signed the rotation (the maker's backup key), or
// "-" where it is not known (a rotation taken from a served timestamp whose
// signer never signed with this publisher).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/list_timestamp.h"

namespace varnelo::publish {

struct RecordedRotation {
  KeyRotation rotation;
  std::string signer;  // DER SubjectPublicKeyInfo; empty when not known
  friend bool operator==(const RecordedRotation&, const RecordedRotation&) = default;
};

struct TimestampRecord {
  uint64_t version = 0;  // of the last timestamp written; 0: none yet
  std::optional<RecordedRotation> rotation;
  friend bool operator==(const TimestampRecord&, const TimestampRecord&) = default;
};

std::string FormatTimestampRecord(const TimestampRecord& record);

// nullopt for a text that is not a whole record of this form. Unlike the
// archives' records, a damaged one is not begun anew: it may hold the only
// copy of a key rotation.
[[nodiscard]] std::optional<TimestampRecord> ParseTimestampRecord(std::string_view text);

}  // namespace varnelo::publish
