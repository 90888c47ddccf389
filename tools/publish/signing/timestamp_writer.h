// The list's timestamp (format/list_timestamp.h) as the publisher writes it:
// after every signed list, and again, with a later expiry, whenever the
// maker refreshes it. Its version is one more than the largest the served
// timestamp and the publisher's record (timestamp_record.h) know of; it
// carries the newest key rotation; and it is signed with the maker's key.
//
// Once a key rotation is known, installers that took it accept lists and
// timestamps signed by the key it named or by the backup key that signed it,
// and rotations signed by that backup key only: a key they would refuse is
// refused here, before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/list_timestamp.h"
#include "tools/publish/signing/signing_key.h"
#include "tools/publish/signing/timestamp_record.h"

namespace varnelo::publish {

class TimestampWriter {
 public:
  struct Paths {
    std::string served_timestamp;  // beside the served list
    std::string record;            // in the publisher's private folder
  };

  // Reads the record and the served timestamp, and with `rotate_to` makes
  // the key rotation to it, signed by `key`. Refuses a damaged record, a key
  // that installers would refuse, and a rotation with nothing to do, raising
  // an error whose text begins with `refused` (which says what was left
  // untouched). Call it under the publisher's lock, before anything is
  // written. `key` and `rotate_to` must outlive the writer.
  TimestampWriter(Paths paths, const SigningKey& key, const SigningKey* rotate_to,
                  unsigned expires_in_days, std::string refused);

  // Refuses a list document that installers holding the newest key rotation
  // would not take, as far as the keys known here tell: the one a refresh
  // leaves served as it is.
  void CheckListSigner(std::string_view list) const;

  // Writes the timestamp for the list document `list`, atomically (the
  // folder flushed too), then the record. `now`: seconds since 1970 (UTC).
  ListTimestamp Write(std::string_view list, uint64_t now);

 private:
  [[noreturn]] void Refuse(const std::string& reason) const;
  // Whether the key that signed the newest rotation is `der`; where that
  // key is not known, whether the rotation's signature verifies with `der`.
  bool SignedTheRotation(const std::string& der) const;
  void CheckKeys(const SigningKey* rotate_to);
  void Rotate(const SigningKey& rotate_to);

  Paths paths_;
  const SigningKey& key_;
  std::string key_der_;
  unsigned expires_in_days_;
  std::string refused_;
  uint64_t version_ = 0;  // of the timestamp to write
  std::optional<RecordedRotation> rotation_;  // the newest, carried
};

// Removes the served timestamp `path`, flushing its folder; whether there
// was one.
bool RemoveServedTimestamp(const std::string& path);

// "timestamp version 4, expires 2026-12-23 08:00:00 UTC", and the rotation
// it carries, if any.
std::string DescribeTimestamp(const ListTimestamp& timestamp);

}  // namespace varnelo::publish
