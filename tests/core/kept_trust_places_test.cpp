// Where an installation keeps what its keyed runs accepted, and what a run
// makes of each place's content: the file's and the registry value's names,
// the same value for a folder however its letters are cased, records read
// back, and content that is not a record taken as damaged rather than as
// none.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/fake_signatures.h"
#include "update/kept_trust_store.h"

namespace varnelo {
namespace {

KeptTrust SampleTrust() {
  KeptTrust trust;
  trust.timestamp_version = 42;
  trust.rotation = KeyRotation{3, test::FakeKey('n'), std::string(kP256SignatureSize, 'S')};
  return trust;
}

TEST(KeptTrustPlaces, TheFileLiesInTheWorkingFolderAndTheRegistryValueIgnoresLetterCase) {
  const KeptTrustLocation location =
      KeptTrustLocationOf(L"C:\\Users\\zo\u00EB\\Zolmar\\", kKeptTrustRegistryKey);
  EXPECT_EQ(location.file, L"C:\\Users\\zo\u00EB\\Zolmar\\log\\files.trust");
  EXPECT_EQ(location.registry_key, kKeptTrustRegistryKey);
  EXPECT_EQ(location.registry_value, L"C:\\USERS\\ZO\u00CB\\ZOLMAR\\");
  // Another spelling of the folder keeps its copy in the same value.
  EXPECT_EQ(
      KeptTrustLocationOf(L"c:\\users\\ZO\u00CB\\zolmar\\", kKeptTrustRegistryKey).registry_value,
      location.registry_value);

  EXPECT_EQ(KeptTrustPlaceName(location, kKeptTrustFilePlace), location.file);
  EXPECT_EQ(KeptTrustPlaceName(location, kKeptTrustRegistryPlace),
            L"HKEY_CURRENT_USER\\Software\\Varnelo\\ListTrust\\C:\\USERS\\ZO\u00CB\\ZOLMAR\\");
}

TEST(KeptTrustPlaces, ARecordReadsBackAndAnythingElseIsDamaged) {
  const std::string record = FormatKeptTrust(SampleTrust());
  struct Case {
    const char* name;
    std::string text;
    KeptTrustPlace::State state;
  };
  const Case cases[] = {
      {"a record", record, KeptTrustPlace::State::kReadable},
      {"emptied", "", KeptTrustPlace::State::kDamaged},
      {"cut", record.substr(0, record.size() / 2), KeptTrustPlace::State::kDamaged},
      {"not a record", "timestamp-version x\n", KeptTrustPlace::State::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeptTrustPlace place = KeptTrustPlaceOfText(c.text);
    EXPECT_EQ(place.state, c.state);
    if (c.state == KeptTrustPlace::State::kReadable) {
      EXPECT_EQ(place.trust, SampleTrust());
    } else {
      EXPECT_EQ(place.trust, KeptTrust{});
    }
  }
}

TEST(KeptTrustPlaces, TheRegistryValueIsTheRecordInWideAsciiWithOrWithoutItsNull) {
  const std::string record = FormatKeptTrust(SampleTrust());
  const std::wstring wide(record.begin(), record.end());
  struct Case {
    const char* name;
    std::wstring value;
    KeptTrustPlace::State state;
  };
  const Case cases[] = {
      {"with its terminating null", wide + L'\0', KeptTrustPlace::State::kReadable},
      {"without one", wide, KeptTrustPlace::State::kReadable},
      {"a null past the terminating one", wide + L'\0' + L'\0', KeptTrustPlace::State::kDamaged},
      {"a character beyond ASCII", wide + L"\u00E9", KeptTrustPlace::State::kDamaged},
      {"a letter that narrows to ASCII", L"timestamp-version 4\u0132\n",
       KeptTrustPlace::State::kDamaged},
      {"only the null", std::wstring(1, L'\0'), KeptTrustPlace::State::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeptTrustPlace place = KeptTrustPlaceOfRegistryValue(c.value);
    EXPECT_EQ(place.state, c.state);
    if (c.state == KeptTrustPlace::State::kReadable) {
      EXPECT_EQ(place.trust, SampleTrust());
    }
  }
}

}  // namespace
}  // namespace varnelo
