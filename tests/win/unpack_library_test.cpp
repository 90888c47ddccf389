// The verified loading of 7z.dll and the SHA-256 it rests on.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "archives/configured_library.h"
#include "archives/sevenzip_interfaces.h"
#include "archives/sevenzip_library.h"
#include "archives/unpack_archive.h"
#include "platform/crypto/sha256_file.h"
#include "platform/unique_handle.h"
#include "test_paths.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

using test::TempFolder;
using test::WriteFileBytes;

// Checks the chain that lets 7z.dll run: a file's SHA-256 is computed, compared with the expected
// hex digest, and the library is loaded only on a match. The hashing tests come first, since the
// loading tests rest on them, both for the digest comparison and for the digest of a made-up file.
// The loading tests then follow one module from load through object creation to unload, and go
// through the refusals, each with its own result code. GetModuleHandleW serves as an independent
// witness of whether the library is mapped in the process.
const std::wstring kSevenZipDll = VARNELO_TEST_7Z_DLL_WINE;
// The digest the program is built to expect: the package's 7z.dll's of this bitness.
const std::string kSevenZipDllSha256 = ConfiguredSevenZipLibrary(L"C:\\").expected_sha256_hex;

TEST(Sha256HexOfPath, KnownDigests) {
  struct Case {
    std::string content;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Spans many reads.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    WriteFileBytes(folder / L"data", c.content);
    // A read error becomes the text "unreadable", which equals no digest, so it shows up as a
    // plain mismatch instead of an access to an absent value.
    EXPECT_EQ(Sha256HexOfPath(folder / L"data").value_or("unreadable"), c.digest)
        << c.content.size() << " bytes";
  }
  EXPECT_EQ(Sha256HexOfPath(folder / L"missing").error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Sha256HexOfFile, HashesFromTheStartWhateverThePosition) {
  TempFolder folder;
  WriteFileBytes(folder / L"data", "abc");
  UniqueFile file(::CreateFileW((folder / L"data").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  LARGE_INTEGER two{};
  // Hashing from position 2 would cover only "c"; the digest expected below is that of all three
  // bytes.
  two.QuadPart = 2;
  ASSERT_TRUE(::SetFilePointerEx(file.get(), two, nullptr, FILE_BEGIN));
  EXPECT_EQ(Sha256HexOfFile(file.get()).value_or("unreadable"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SameSha256Hex, CaseDoesNotMatterButEverythingElseDoes) {
  const std::string digest = kSevenZipDllSha256;
  std::string upper = digest;
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(SameSha256Hex(digest, digest));
  EXPECT_TRUE(SameSha256Hex(digest, upper));
  EXPECT_FALSE(SameSha256Hex(digest, ""));
  EXPECT_FALSE(SameSha256Hex(digest, digest.substr(1)));
  EXPECT_FALSE(SameSha256Hex(digest, digest + "0"));
  std::string other = digest;
  // Index 63 is the last of the 64 digits. The case needs an expected digest that does not end in
  // 1, or nothing would change here.
  other[63] = '1';
  EXPECT_FALSE(SameSha256Hex(digest, other));
  std::string not_hex = digest;
  // Compared with itself below, so only a check of the digits, not a difference, can make the
  // result false.
  not_hex[0] = 'g';
  EXPECT_FALSE(SameSha256Hex(not_hex, not_hex));
}

TEST(SevenZipModule, LoadsTheVerifiedLibraryAndCreatesThe7zHandler) {
  // Starts as a value the test does not expect, so kLoaded must have been written by Load.
  SevenZipLoadResult result = SevenZipLoadResult::kFileUnreadable;
  {
    const SevenZipModule module = SevenZipModule::Load(kSevenZipDll, kSevenZipDllSha256, &result);
    EXPECT_EQ(result, SevenZipLoadResult::kLoaded);
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(::GetModuleHandleW(kSevenZipDll.c_str()), module.handle());

    // Declared after the module and so released before it: the object's code lives in the library
    // and must still be mapped for its Release.
    ComPtr<sevenzip::IInArchive> archive;
    EXPECT_EQ(module.CreateInArchive(sevenzip::kClsid7zFormat, archive), S_OK);
    EXPECT_TRUE(archive);
    UINT32 items = 123;
    EXPECT_EQ(archive->GetNumberOfItems(&items), S_OK);  // nothing open yet
    EXPECT_EQ(items, 0u);

    // A class id the library does not know is refused with a failure.
    GUID unknown = sevenzip::kClsid7zFormat;
    unknown.Data1 = 0x01234567;
    ComPtr<sevenzip::IInArchive> none;
    EXPECT_TRUE(FAILED(module.CreateInArchive(unknown, none)));
    EXPECT_FALSE(none);
  }
  // The module went out of scope above and held the only reference, so the library must be
  // unmapped by now.
  EXPECT_EQ(::GetModuleHandleW(kSevenZipDll.c_str()), nullptr);
}

TEST(SevenZipModule, RefusesWhatIsNotTheExpectedLibrary) {
  TempFolder folder;
  const std::wstring text = folder / L"7z.dll";
  WriteFileBytes(text, "not a library");
  struct Case {
    const char* what;
    std::wstring path;
    std::string digest;
    SevenZipLoadResult expected;
  };
  // The last case passes the text file's own digest, so the digest check succeeds and the refusal
  // has to come from loading it.
  const Case cases[] = {
      {"missing", folder / L"none.dll", kSevenZipDllSha256, SevenZipLoadResult::kFileUnreadable},
      {"other digest", kSevenZipDll, std::string(64, 'a'), SevenZipLoadResult::kDigestMismatch},
      {"no digest", kSevenZipDll, "", SevenZipLoadResult::kDigestMismatch},
      {"not a library", text, *Sha256HexOfPath(text), SevenZipLoadResult::kLoadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SevenZipLoadResult result = SevenZipLoadResult::kLoaded;
    const SevenZipModule module = SevenZipModule::Load(c.path, c.digest, &result);
    EXPECT_EQ(result, c.expected);
    EXPECT_FALSE(module.loaded());
    ComPtr<sevenzip::IInArchive> archive;
    EXPECT_EQ(module.CreateInArchive(sevenzip::kClsid7zFormat, archive), E_UNEXPECTED);
    EXPECT_EQ(::GetModuleHandleW(c.path.c_str()), nullptr);
  }
}

// While the library is being checked and loaded nobody may change the file.
TEST(SevenZipModule, FileThatOthersMayWriteIsNotLoaded) {
  TempFolder folder;
  const std::wstring copy = folder / L"7z.dll";
  ASSERT_TRUE(::CopyFileW(kSevenZipDll.c_str(), copy.c_str(), FALSE));
  // The writer shares reading and writing, so a refusal can only come from Load's own open not
  // tolerating a writer.
  UniqueFile writer(::CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  SevenZipLoadResult result = SevenZipLoadResult::kLoaded;
  EXPECT_FALSE(SevenZipModule::Load(copy, kSevenZipDllSha256, &result).loaded());
  EXPECT_EQ(result, SevenZipLoadResult::kFileUnreadable);
  writer.reset();
  // The same path and digest now load, which pins the earlier refusal on the open writer alone.
  EXPECT_TRUE(SevenZipModule::Load(copy, kSevenZipDllSha256, &result).loaded());
}

}  // namespace
}  // namespace varnelo
