/*
 * Decides the version and key rotation of the next timestamp, checks the signing key against that
 * rotation, and writes the signed result. The constructor does the deciding and may refuse, but
 * writes nothing; a rotation it makes lives in memory until Write stores it. CheckListSigner is
 * for a list that stays served as it is, and Write replaces the served timestamp and the record.
 * The rotation's signer may be empty, meaning unknown, and the checks allow for that.
 */
#include "tools/publish/signing/timestamp_writer.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"
#include "format/list_trust.h"
#include "format/signed_list.h"
#include "tools/publish/posix_io.h"
#include "tools/publish/sha256.h"

namespace varnelo::publish {

namespace {

constexpr uint64_t kSecondsPerDay = 86400;

std::string KeyText(const std::string& der) { return "public key " + EncodeBase64(der); }

bool Contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

TimestampWriter::TimestampWriter(Paths paths, const SigningKey& key, const SigningKey* rotate_to,
                                 unsigned expires_in_days, std::string refused)
    : paths_(std::move(paths)),
      key_(key),
      key_der_(key.PublicKeyDer()),
      expires_in_days_(expires_in_days),
      refused_(std::move(refused)) {
  TimestampRecord record;
  if (StampOf(paths_.record)) {
    const std::optional<TimestampRecord> read = ParseTimestampRecord(ReadWholeFile(paths_.record));
    if (!read) {
      Refuse("the publisher's record \"" + PrintableUtf8(paths_.record) +
             "\" is damaged; it holds the last timestamp's version and the newest key "
             "rotation: mend it from a backup (removing it loses a rotation that no served "
             "timestamp carries)");
    }
    record = *read;
  }
  uint64_t newest_version = record.version;
  rotation_ = record.rotation;
  // The served timestamp counts as well: the record may be older than the
  // repository (restored from a backup, or lost), and installers may hold
  // whatever was served.
  if (StampOf(paths_.served_timestamp)) {
    const std::string bytes = ReadWholeFile(paths_.served_timestamp);
    const ParsedListTimestamp served = ParseListTimestamp(bytes);
    // A served timestamp that does not parse is passed over, while a damaged record stops the run.
    if (served.ok()) {
      newest_version = std::max(newest_version, served.timestamp.version);
      const std::optional<KeyRotation>& rotation = served.timestamp.rotation;
      // Only a higher number replaces the recorded rotation: at equal numbers the record's is
      // kept, because it may know the signer, which a served timestamp does not carry.
      if (rotation && (!rotation_ || rotation->number > rotation_->rotation.number)) {
        rotation_ = RecordedRotation{*rotation, {}};
      }
    }
  }
  if (newest_version == std::numeric_limits<uint64_t>::max()) {
    Refuse("the last timestamp's version is the largest there is; no later one can follow");
  }
  // With 7 in the record and 9 in the served timestamp, the next version is 10.
  version_ = newest_version + 1;
  // CheckKeys must come before Rotate: it compares with the rotation in force, which Rotate
  // replaces by one that key_ has signed.
  CheckKeys(rotate_to);
  if (rotate_to != nullptr) Rotate(*rotate_to);
}

void TimestampWriter::Refuse(const std::string& reason) const {
  Fail(refused_ + "\n  " + reason);
}

// rotation_ must hold a value. A recorded signer settles the question by comparison; only an
// unknown one needs the signature check.
bool TimestampWriter::SignedTheRotation(const std::string& der) const {
  if (!rotation_->signer.empty()) return rotation_->signer == der;
  return RotationSignedBy(rotation_->rotation, der, SignatureVerifies);
}

void TimestampWriter::CheckKeys(const SigningKey* rotate_to) {
  if (rotate_to != nullptr && rotate_to->PublicKeyDer() == key_der_) {
    Refuse(
        "--rotate-to names the key of --signing-key; a rotation names a new signing key and is "
        "signed by the backup key, so give the backup key as --signing-key");
  }
  // Before the first rotation there is nothing to compare --signing-key with, so it passes here.
  if (!rotation_) return;
  const KeyRotation& rotation = rotation_->rotation;
  const bool signer = SignedTheRotation(key_der_);
  // Known from now on, for the record.
  if (signer) rotation_->signer = key_der_;
  const std::string number = std::to_string(rotation.number);
  const std::string backup_key =
      rotation_->signer.empty() ? "" : " (" + KeyText(rotation_->signer) + ")";
  // The key that the rotation named may sign lists but not a further rotation, hence the stricter
  // test with rotate_to.
  if (rotate_to != nullptr) {
    if (!signer) {
      Refuse("installers take a key rotation only when the backup key signed it, and key "
             "rotation " + number + " was signed by another key than --signing-key (" +
             KeyText(key_der_) + "); give that backup key" + backup_key + " as --signing-key");
    }
    if (rotate_to->PublicKeyDer() == rotation.public_key) {
      Refuse("--rotate-to names the key that key rotation " + number +
             " already made the signing key; there is nothing to rotate");
    }
  } else if (!Contains(AcceptedSigningKeys({}, rotation_->signer, rotation), key_der_)) {
    // Not among the keys installers holding the rotation accept.
    Refuse("since key rotation " + number +
           ", installers accept only lists and timestamps signed by the key it named (" +
           KeyText(rotation.public_key) + ") or by the backup key that signed it" + backup_key +
           "; --signing-key (" + KeyText(key_der_) + ") is neither: sign with one of them");
  }
}

void TimestampWriter::Rotate(const SigningKey& rotate_to) {
  KeyRotation rotation;
  // Numbers rise by one from 1, so rotation 3 is followed by 4.
  rotation.number = rotation_ ? rotation_->rotation.number + 1 : 1;
  rotation.public_key = rotate_to.PublicKeyDer();
  rotation.signature = key_.Sign(KeyRotationMessage(rotation.number, rotation.public_key));
  rotation_ = RecordedRotation{std::move(rotation), key_der_};
}

// Works with the rotation as the constructor left it, so one just made already counts: a list
// signed by the key that it replaces is refused.
void TimestampWriter::CheckListSigner(std::string_view list) const {
  if (!rotation_) return;
  // A rotation taken from the served timestamp, whose backup key never
  // signed here, leaves the backup key unknown: a list that it may have
  // signed cannot be told from one that it did not.
  if (rotation_->signer.empty()) return;
  const SignedListSplit split = SplitSignedList(list);
  const KeyRotation& rotation = rotation_->rotation;
  // The keys installers holding the rotation take a list from.
  const std::vector<std::string> accepted = AcceptedSigningKeys({}, rotation_->signer, rotation);
  if (SignedByOneOf(accepted, split.signed_bytes, split.signature, SignatureVerifies)) return;
  Refuse("the served file list is signed by a key that installers holding key rotation " +
         std::to_string(rotation.number) + " refuse (they accept the key it named, " +
         KeyText(rotation.public_key) + ", or the backup key that signed it, " +
         KeyText(rotation_->signer) +
         "); publish a release instead, which signs the list anew (with --product and "
         "--seven-zip-dll, and the same --signing-key and --rotate-to)");
}

// version_ does not move here, so a second call on the same writer would write the same version
// again; make a new writer for each timestamp.
ListTimestamp TimestampWriter::Write(std::string_view list, uint64_t now) {
  ListTimestamp timestamp;
  timestamp.list_sha256 = Sha256Of(list);
  timestamp.version = version_;
  // For 30 days this adds 2,592,000 seconds to now.
  timestamp.expires = now + uint64_t{expires_in_days_} * kSecondsPerDay;
  if (rotation_) timestamp.rotation = rotation_->rotation;
  std::string bytes = EncodeListTimestamp(timestamp);
  // The signature covers exactly the encoded bytes in front of it, so it is made before bytes
  // grows.
  bytes += key_.Sign(bytes);
  // If the run stops between the two writes, the next writer finds the higher version and the
  // rotation in the served timestamp: with 7 recorded and 8 served it goes on with 9.
  WriteFileAtomically(paths_.served_timestamp, bytes);
  WriteFileAtomically(paths_.record, FormatTimestampRecord({version_, rotation_}));
  return timestamp;
}

// Leaves the record alone, and with it the last version written, so numbering goes on from there.
bool RemoveServedTimestamp(const std::string& path) {
  if (!StampOf(path)) return false;
  RemoveTree(path);
  SyncFolder(FolderOf(path));
  return true;
}

std::string DescribeTimestamp(const ListTimestamp& timestamp) {
  std::string description = "timestamp version " + std::to_string(timestamp.version) +
                            ", expires " + UtcTimeText(timestamp.expires);
  if (timestamp.rotation) {
    description += ", with key rotation " + std::to_string(timestamp.rotation->number);
  }
  return description;
}

}  // namespace varnelo::publish
