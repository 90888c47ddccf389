// The list's timestamp and the maker's keys: the timestamp's form read back
// and refused where it breaks a rule, the rules a keyed run holds a
// timestamp to (keys, rotations, expiry, version), and the record an
// installation keeps of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/list_timestamp.h"
#include "format/list_trust.h"
#include "format/signed_list.h"

namespace varnelo {
namespace {

// A key of the P-256 DER form whose last byte tells it apart.
std::string Key(char tag) {
  std::string key(kP256SpkiPrefix);
  key.resize(kP256SpkiSize, '\x07');
  key.back() = tag;
  return key;
}

// Stand-in signatures: 64 bytes made of the key and the message, so that a
// signature holds for exactly one key and one message.
std::string FakeSign(std::string_view key, std::string_view message) {
  const size_t h = std::hash<std::string>{}(std::string(key) + '\0' + std::string(message));
  std::string signature = std::to_string(h);
  signature.resize(kP256SignatureSize, '#');
  return signature;
}

bool FakeVerify(std::string_view key, std::string_view message, std::string_view signature) {
  return signature == FakeSign(key, message);
}

const std::string kDaily = Key('d');
const std::string kBackup = Key('b');
const std::string kNewDaily = Key('n');
const std::string kNewerDaily = Key('m');
const MakerKeys kKeys{kDaily, kBackup};
constexpr uint64_t kNow = 1'800'000'000;

KeyRotation Rotation(uint64_t number, const std::string& to, const std::string& signer = kBackup) {
  return {number, to, FakeSign(signer, KeyRotationMessage(number, to))};
}

ListTimestamp Timestamp(uint64_t version, uint64_t expires = kNow + 86400,
                        std::optional<KeyRotation> rotation = std::nullopt) {
  ListTimestamp timestamp;
  timestamp.list_sha256.fill(0x5A);
  timestamp.version = version;
  timestamp.expires = expires;
  timestamp.rotation = std::move(rotation);
  return timestamp;
}

std::string Signed(const ListTimestamp& timestamp, const std::string& key) {
  const std::string part = EncodeListTimestamp(timestamp);
  return part + FakeSign(key, part);
}

TimestampCheck Check(const std::string& bytes, const KeptTrust& kept = {},
                     const MakerKeys& keys = kKeys) {
  return CheckListTimestamp(bytes, keys, kept, kNow, FakeVerify);
}

// The rules one by one, as the publisher applies them to what it writes.
TEST(ListTrust, TheKeysARotationLeavesAccepted) {
  struct Case {
    const char* name;
    std::string daily;
    std::string backup;
    std::optional<KeyRotation> rotation;
    std::vector<std::string> accepted;
  };
  const Case cases[] = {
      {"built-in keys", kDaily, kBackup, std::nullopt, {kDaily, kBackup}},
      {"no backup key", kDaily, "", std::nullopt, {kDaily}},
      {"a rotation names the daily key", kDaily, kBackup, Rotation(1, kNewDaily),
       {kNewDaily, kBackup}},
      {"the publisher, who knows no built-in key", "", kBackup, Rotation(2, kNewerDaily),
       {kNewerDaily, kBackup}},
      {"the publisher, whose backup key is unknown", "", "", Rotation(2, kNewerDaily),
       {kNewerDaily}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AcceptedSigningKeys(c.daily, c.backup, c.rotation), c.accepted);
    for (const std::string& key : {kDaily, kBackup, kNewDaily, kNewerDaily}) {
      const bool listed = std::find(c.accepted.begin(), c.accepted.end(), key) != c.accepted.end();
      EXPECT_EQ(SignedByOneOf(c.accepted, "list", FakeSign(key, "list"), FakeVerify), listed);
      // A signature over another message holds for no key.
      EXPECT_FALSE(SignedByOneOf(c.accepted, "list", FakeSign(key, "other"), FakeVerify));
    }
  }
}

TEST(ListTrust, OnlyTheBackupKeySignsARotation) {
  const KeyRotation by_backup = Rotation(1, kNewDaily);
  const KeyRotation by_daily = Rotation(1, kNewDaily, kDaily);
  EXPECT_TRUE(RotationSignedBy(by_backup, kBackup, FakeVerify));
  EXPECT_FALSE(RotationSignedBy(by_daily, kBackup, FakeVerify));
  EXPECT_FALSE(RotationSignedBy(by_backup, kDaily, FakeVerify));
  // Without a backup key no rotation can be checked.
  EXPECT_FALSE(RotationSignedBy(by_backup, "", [](auto, auto, auto) { return true; }));
}

TEST(ListTimestamp, ReadsBackWhatIsWrittenWithAndWithoutRotation) {
  for (const ListTimestamp& timestamp :
       {Timestamp(7, 1234), Timestamp(0xFFFFFFFFFFFFFFFFull, 5, Rotation(3, kNewDaily))}) {
    const std::string part = EncodeListTimestamp(timestamp);
    const std::string signature(kP256SignatureSize, 'S');
    const std::string bytes = part + signature;
    const ParsedListTimestamp parsed = ParseListTimestamp(bytes);
    ASSERT_TRUE(parsed.ok()) << to_string(parsed.problem);
    EXPECT_EQ(parsed.timestamp, timestamp);
    EXPECT_EQ(parsed.signed_part, part);
    EXPECT_EQ(parsed.signature, signature);
    EXPECT_EQ(part.size() + signature.size(),
              timestamp.rotation ? kMaxListTimestampBytes
                                 : kListTimestampHeaderSize + kListTimestampSignatureSize);
  }
}

TEST(ListTimestamp, RefusesBytesThatBreakItsForm) {
  const std::string plain = Signed(Timestamp(1), kDaily);
  const std::string rotated = Signed(Timestamp(1, kNow, Rotation(1, kNewDaily)), kDaily);
  const auto with = [](std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
    ListTimestampProblem problem;
  } cases[] = {
      {"empty", "", ListTimestampProblem::kWrongSize},
      {"cut by one", plain.substr(0, plain.size() - 1), ListTimestampProblem::kWrongSize},
      {"one byte more", plain + "x", ListTimestampProblem::kWrongSize},
      {"rotation flag without rotation", with(plain, 12, 1), ListTimestampProblem::kWrongSize},
      {"rotation without its flag", with(rotated, 12, 0), ListTimestampProblem::kWrongSize},
      {"magic", with(plain, 0, 'v'), ListTimestampProblem::kWrongMagic},
      {"format 2", with(plain, 8, 2), ListTimestampProblem::kUnknownFormat},
      {"unknown flag", with(plain, 12, 2), ListTimestampProblem::kUnknownFlags},
      {"flag in a high byte", with(plain, 15, 1), ListTimestampProblem::kUnknownFlags},
      {"rotation number 0", with(with(rotated, 64, 0), 64, 0), ListTimestampProblem::kBadRotation},
      {"rotation key not P-256", with(rotated, 72, 0x31), ListTimestampProblem::kBadRotation},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseListTimestamp(c.bytes).problem, c.problem) << c.what;
  }
  // The rotation's number is 1 in `rotated`: its low byte at 64.
  EXPECT_EQ(ParseListTimestamp(with(rotated, 64, 0)).problem, ListTimestampProblem::kBadRotation);
}

TEST(ListTimestampRules, TakesAFreshTimestampOfTheDailyOrBackupKey) {
  for (const std::string& signer : {kDaily, kBackup}) {
    const TimestampCheck check = Check(Signed(Timestamp(4), signer), {std::nullopt, 4});
    ASSERT_EQ(check.verdict, TimestampVerdict::kAccepted) << to_string(check.verdict);
    EXPECT_EQ(check.list_keys, (std::vector<std::string>{kDaily, kBackup}));
    EXPECT_EQ(check.trust, (KeptTrust{std::nullopt, 4}));
  }
  // A build with one key takes lists of that key only.
  const TimestampCheck one_key = Check(Signed(Timestamp(1), kDaily), {}, {kDaily, {}});
  EXPECT_EQ(one_key.verdict, TimestampVerdict::kAccepted);
  EXPECT_EQ(one_key.list_keys, std::vector<std::string>{kDaily});
}

TEST(ListTimestampRules, RefusesForgedExpiredAndReplayedTimestamps) {
  std::string altered = Signed(Timestamp(5), kDaily);
  altered[50] ^= 1;  // the version, after signing
  const struct {
    const char* what;
    std::string bytes;
    KeptTrust kept;
    MakerKeys keys;
    TimestampVerdict verdict;
  } cases[] = {
      {"another key", Signed(Timestamp(5), kNewDaily), {}, kKeys, TimestampVerdict::kBadSignature},
      {"altered after signing", altered, {}, kKeys, TimestampVerdict::kBadSignature},
      {"backup key in a one-key build", Signed(Timestamp(5), kBackup), {}, {kDaily, {}},
       TimestampVerdict::kBadSignature},
      {"expired a second ago", Signed(Timestamp(5, kNow - 1), kDaily), {}, kKeys,
       TimestampVerdict::kExpired},
      {"expires this second", Signed(Timestamp(5, kNow), kDaily), {}, kKeys,
       TimestampVerdict::kExpired},
      {"older than the kept version", Signed(Timestamp(4), kDaily), {std::nullopt, 5}, kKeys,
       TimestampVerdict::kOlderVersion},
      {"not a timestamp", "VRNLTIME", {}, kKeys, TimestampVerdict::kUnreadable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckListTimestamp(c.bytes, c.keys, c.kept, kNow, FakeVerify).verdict, c.verdict)
        << c.what;
  }
  // What an expired one said is there for the user's text.
  EXPECT_EQ(Check(Signed(Timestamp(5, kNow - 1), kDaily)).timestamp.expires, kNow - 1);
  // The same version again (no refresh since the last run) is taken.
  EXPECT_EQ(Check(Signed(Timestamp(5), kDaily), {std::nullopt, 5}).verdict,
            TimestampVerdict::kAccepted);
}

TEST(ListTimestampRules, ARotationSignedByTheBackupKeyReplacesTheDailyKey) {
  const KeyRotation to_new = Rotation(1, kNewDaily);
  // Signed by the backup key, naming the new daily key.
  TimestampCheck check = Check(Signed(Timestamp(2, kNow + 60, to_new), kBackup));
  ASSERT_EQ(check.verdict, TimestampVerdict::kAccepted);
  EXPECT_EQ(check.trust.rotation, to_new);
  EXPECT_EQ(check.list_keys, (std::vector<std::string>{kNewDaily, kBackup}));
  const KeptTrust kept = check.trust;

  // Later: the new key's timestamps carry the rotation and are taken...
  EXPECT_EQ(Check(Signed(Timestamp(3, kNow + 60, to_new), kNewDaily), kept).verdict,
            TimestampVerdict::kAccepted);
  // ...and so is one without it: the kept rotation holds.
  EXPECT_EQ(Check(Signed(Timestamp(3), kNewDaily), kept).list_keys,
            (std::vector<std::string>{kNewDaily, kBackup}));
  // The old daily key alone no longer counts, with or without the rotation.
  EXPECT_EQ(Check(Signed(Timestamp(3), kDaily), kept).verdict, TimestampVerdict::kBadSignature);
  EXPECT_EQ(Check(Signed(Timestamp(3, kNow + 60, to_new), kDaily), kept).verdict,
            TimestampVerdict::kBadSignature);

  // An installation that missed the rotation learns it from a later
  // timestamp signed by the new key.
  check = Check(Signed(Timestamp(9, kNow + 60, to_new), kNewDaily), {std::nullopt, 1});
  ASSERT_EQ(check.verdict, TimestampVerdict::kAccepted);
  EXPECT_EQ(check.trust.rotation, to_new);
}

TEST(ListTimestampRules, RotationsTheBackupKeyDidNotSignOrThatAreOldCountForNothing) {
  const KeptTrust kept{Rotation(2, kNewerDaily), 5};
  // A newer rotation not signed by the backup key refuses the timestamp.
  EXPECT_EQ(Check(Signed(Timestamp(6, kNow + 60, Rotation(3, kNewDaily, kDaily)), kDaily), kept)
                .verdict,
            TimestampVerdict::kBadSignature);
  // An older one, replayed with the key it named, does not bring that key
  // back.
  EXPECT_EQ(Check(Signed(Timestamp(6, kNow + 60, Rotation(1, kNewDaily)), kNewDaily), kept)
                .verdict,
            TimestampVerdict::kBadSignature);
  const TimestampCheck current =
      Check(Signed(Timestamp(6, kNow + 60, Rotation(1, kNewDaily)), kNewerDaily), kept);
  ASSERT_EQ(current.verdict, TimestampVerdict::kAccepted);
  EXPECT_EQ(current.trust.rotation, kept.rotation);
  // A build without a backup key cannot check rotations and holds to its key.
  EXPECT_EQ(Check(Signed(Timestamp(1, kNow + 60, Rotation(1, kNewDaily)), kNewDaily), {},
                  {kDaily, {}})
                .verdict,
            TimestampVerdict::kBadSignature);
  // A kept rotation whose backup signature does not hold is a damaged
  // record: it never brings the built-in daily key back.
  const KeptTrust damaged{Rotation(1, kNewDaily, kDaily), std::nullopt};
  EXPECT_EQ(Check(Signed(Timestamp(1), kDaily), damaged).verdict, TimestampVerdict::kBadSignature);
  EXPECT_EQ(Check(Signed(Timestamp(1), kNewDaily), damaged).verdict,
            TimestampVerdict::kBadSignature);
}

TEST(KeptTrust, ReadsBackWhatIsWrittenAndRefusesAnythingElse) {
  for (const KeptTrust& trust : {KeptTrust{std::nullopt, 0},
                                 KeptTrust{Rotation(7, kNewDaily), 0xFFFFFFFFFFFFFFFFull}}) {
    EXPECT_EQ(ParseKeptTrust(FormatKeptTrust(trust)), trust);
  }
  const std::string good = FormatKeptTrust({Rotation(7, kNewDaily), 12});
  // Written back by an editor with Windows line ends, it is the same record.
  std::string crlf;
  for (const char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ParseKeptTrust(crlf), ParseKeptTrust(good));
  for (const std::string& bad :
       {std::string(), good.substr(0, good.size() - 1), good.substr(0, good.size() / 2),
        good + good, std::string("timestamp-version -1\n"),
        std::string("timestamp-version 1 2\n"), std::string("timestamp-version \n"),
        std::string("rotation 0 a b\n"), std::string("version 1\n"),
        std::string("timestamp-version 99999999999999999999\n")}) {
    EXPECT_EQ(ParseKeptTrust(bad), std::nullopt) << bad;
  }
}

// The record as a run finds it in its two places, beside the list it kept:
// a record lost or damaged never lets a replaced daily key back in.
TEST(KeptTrust, ALostOrDamagedRecordNeverBringsBackAReplacedKey) {
  using State = KeptTrustPlace::State;
  const KeyRotation to_new = Rotation(1, kNewDaily);
  const KeptTrustPlace rotated{State::kReadable, {to_new, 5}};
  const KeptTrustPlace before_rotation{State::kReadable, {std::nullopt, 3}};
  const KeptTrustPlace forged{State::kReadable, {Rotation(1, kNewDaily, kDaily), 5}};
  const KeptTrustPlace missing{};
  const KeptTrustPlace damaged{State::kDamaged, {}};
  // Whoever holds the replaced daily key signs without a rotation; the
  // maker's timestamps carry it from the rotation on.
  const std::string replaced_key = Signed(Timestamp(6), kDaily);
  const std::string new_key = Signed(Timestamp(6, kNow + 60, to_new), kNewDaily);
  struct Case {
    const char* what;
    std::vector<KeptTrustPlace> places;  // the file, the registry copy
    KeptListSigner kept_list_signer;
    TrustFloorProblem problem;
    size_t place;  // of the problem
    TimestampVerdict replaced_key_verdict;
    TimestampVerdict new_key_verdict;
  };
  const auto kBad = TimestampVerdict::kBadSignature;
  const auto kTaken = TimestampVerdict::kAccepted;
  const auto kNone = TrustFloorProblem::kNone;
  const Case cases[] = {
      {"both places intact", {rotated, rotated}, KeptListSigner::kOtherKey, kNone, 0, kBad, kTaken},
      {"the file removed, the copy intact", {missing, rotated}, KeptListSigner::kOtherKey, kNone, 0,
       kBad, kTaken},
      {"the copy removed, the file intact", {rotated, missing}, KeptListSigner::kOtherKey, kNone, 0,
       kBad, kTaken},
      {"the file emptied, cut or unreadable", {damaged, rotated}, KeptListSigner::kOtherKey,
       TrustFloorProblem::kDamagedPlace, 0, kBad, kBad},
      {"the copy damaged", {rotated, damaged}, KeptListSigner::kOtherKey,
       TrustFloorProblem::kDamagedPlace, 1, kBad, kBad},
      {"a kept rotation the backup key did not sign", {forged, missing}, KeptListSigner::kOtherKey,
       TrustFloorProblem::kBadRotation, 0, kBad, kBad},
      {"an older record beside the newer: the newer holds", {before_rotation, rotated},
       KeptListSigner::kOtherKey, kNone, 0, kBad, kTaken},
      {"both gone, the kept list signed by the new key", {missing, missing},
       KeptListSigner::kOtherKey, kNone, 0, kBad, kTaken},
      {"both gone, the kept list of the rotation, signed by the backup key", {missing, missing},
       KeptListSigner::kBackup, kNone, 0, kBad, kTaken},
      {"a record from before the rotation beside a list of the new key", {before_rotation, missing},
       KeptListSigner::kOtherKey, kNone, 0, kBad, kTaken},
      // Nothing shows a rotation was taken: as an installation that missed
      // it, the built-in key still counts, and the rotation is learned.
      {"both gone, the kept list signed by the built-in key", {missing, missing},
       KeptListSigner::kBuiltInDaily, kNone, 0, kTaken, kTaken},
      {"a new installation", {missing, missing}, KeptListSigner::kNone, kNone, 0, kTaken, kTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TrustFloor floor = TrustFloorOf(c.places, c.kept_list_signer, kKeys, FakeVerify);
    EXPECT_EQ(floor.problem, c.problem);
    if (floor.problem != kNone) {
      EXPECT_EQ(floor.place, c.place);
      continue;
    }
    EXPECT_EQ(Check(replaced_key, floor.kept).verdict, c.replaced_key_verdict);
    const TimestampCheck taken = Check(new_key, floor.kept);
    EXPECT_EQ(taken.verdict, c.new_key_verdict);
    if (taken.verdict == kTaken) {
      EXPECT_EQ(taken.trust.rotation, to_new);
    }
  }

  // The stronger of the places: the highest version too.
  const KeptTrustPlace newer_version{State::kReadable, {to_new, 9}};
  const std::vector<KeptTrustPlace> both = {rotated, newer_version};
  const TrustFloor floor = TrustFloorOf(both, KeptListSigner::kOtherKey, kKeys, FakeVerify);
  EXPECT_EQ(floor.kept.timestamp_version, 9u);
  EXPECT_EQ(Check(new_key, floor.kept).verdict, TimestampVerdict::kOlderVersion);
}

TEST(KeptTrust, TheKeptListTellsWhichKeySignedIt) {
  const auto list_signed_by = [](const std::string& key) {
    const std::string part = "\x83\xA5" "files\x80\xA9published\x01";
    return AppendListSignature(part, FakeSign(key, part));
  };
  EXPECT_EQ(KeptListSignerOf(list_signed_by(kDaily), kKeys, FakeVerify),
            KeptListSigner::kBuiltInDaily);
  EXPECT_EQ(KeptListSignerOf(list_signed_by(kBackup), kKeys, FakeVerify), KeptListSigner::kBackup);
  EXPECT_EQ(KeptListSignerOf(list_signed_by(kNewDaily), kKeys, FakeVerify),
            KeptListSigner::kOtherKey);
  EXPECT_EQ(KeptListSignerOf("\x81\xA5" "files\x80", kKeys, FakeVerify), KeptListSigner::kNone);
  EXPECT_EQ(KeptListSignerOf("", kKeys, FakeVerify), KeptListSigner::kNone);
}

TEST(ListTimestamp, ExpiriesAreShownAsUtcDates) {
  EXPECT_EQ(UtcTimeText(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(UtcTimeText(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(UtcTimeText(1798761599), "2026-12-31 23:59:59 UTC");
  EXPECT_EQ(UtcTimeText(4107542400), "2100-03-01 00:00:00 UTC");
}

}  // namespace
}  // namespace varnelo
