// Unpacking with the real 7z.dll, on archives that Debian's 7zz made for the
// test run (make_unpack_archives.sh).
#include "archives/unpack_archive.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archives/configured_library.h"
#include "archives/memory_in_stream.h"
#include "archives/sevenzip_interfaces.h"
#include "platform/crypto/sha256_file.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/win/sevenzip_object_count.h"
#include "tests/win/test_files.h"
#include "update/installed_files.h"

namespace varnelo {
namespace {

using test::ListFolder;
using test::PathExists;
using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

const std::wstring kFixtures = VARNELO_TEST_WINE_BINARY_DIR L"\\unpack-archives\\";
const std::wstring kSevenZipDll = VARNELO_TEST_7Z_DLL_WINE;

std::wstring Fixture(const std::wstring& name) { return kFixtures + name; }
std::string Packed(const std::wstring& name) { return ReadFileBytes(kFixtures + L"src\\" + name); }

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
ULONGLONG Now() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return Ticks(now);
}

class UnpackArchiveTest : public ::testing::Test {
 protected:
  // A program folder with the package's 7z.dll, shared by every test.
  static void SetUpTestSuite() {
    program_ = new TempFolder;
    ASSERT_TRUE(::CopyFileW(kSevenZipDll.c_str(), (*program_ / L"7z.dll").c_str(), FALSE));
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(CreateFolderTree(work_), 0u);
    library_ = SevenZipModule::Load(configured_.path, configured_.expected_sha256_hex);
    ASSERT_TRUE(library_.loaded());
  }

  void TearDown() override {
    // Every object that was handed to the library came back, and the library
    // goes with its owner.
    EXPECT_EQ(test::LiveSevenZipObjects(), 0);
    library_ = SevenZipModule();
    EXPECT_EQ(::GetModuleHandleW(configured_.path.c_str()), nullptr);
  }

  // The fixture archive copied to where the run fetches archives to: the
  // working folder, under a name of its own.
  std::wstring Fetch(const std::wstring& fixture, const std::wstring& name = L"archive") {
    const std::wstring path = work_ + name;
    EXPECT_TRUE(::CopyFileW(Fixture(fixture).c_str(), path.c_str(), FALSE));
    return path;
  }

  // Whether an archive file was there to unpack.
  bool Unpack(const std::wstring& archive) {
    return UnpackArchive(archive, work_, library_).error != UnpackError::kNoArchive;
  }

  static TempFolder* program_;
  TempFolder root_;
  std::wstring work_ = root_.path() + L"log\\";
  SevenZipLibrary configured_ = ConfiguredSevenZipLibrary(program_->path());
  // Loaded once per test, as a run loads it once for all its archives.
  SevenZipModule library_;
};

TempFolder* UnpackArchiveTest::program_ = nullptr;

// What an archive holds, and what unpacking it leaves in the folder: every
// file with its packed content, folders for the files in them, no empty
// folder, and no archive (it is deleted after).
struct Layout {
  const char* label;
  const wchar_t* archive;
  const wchar_t* listing;             // the folder's names afterwards
  std::vector<const wchar_t*> files;  // relative paths, compared byte by byte
};

class UnpackLayoutTest : public UnpackArchiveTest,
                         public ::testing::WithParamInterface<Layout> {};

TEST_P(UnpackLayoutTest, WritesEveryFileAndDeletesTheArchive) {
  const Layout& layout = GetParam();
  EXPECT_TRUE(Unpack(Fetch(layout.archive)));
  EXPECT_EQ(ListFolder(work_), layout.listing);
  for (const wchar_t* name : layout.files) {
    EXPECT_EQ(ReadFileBytes(work_ + name), Packed(name)) << WideToUtf8(name);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Archives, UnpackLayoutTest,
    ::testing::Values(
        Layout{"OneFile", L"one.7z", L"name.dll", {L"name.dll"}},
        Layout{"ItemInASubfolder", L"sub.7z", L"sub", {L"sub\\name.dll"}},
        Layout{"SeveralFiles", L"several.7z", L"a.dll|b.dll|big.bin|c.txt",
               {L"a.dll", L"b.dll", L"big.bin", L"c.txt"}},
        Layout{"EmptyFolderIsNotCreated", L"emptydir.7z", L"keep.dll", {L"keep.dll"}}),
    [](const ::testing::TestParamInfo<Layout>& param) { return std::string(param.param.label); });
// clang-format on

TEST_F(UnpackArchiveTest, ExistingFileIsReplaced) {
  WriteFileBytes(work_ + L"name.dll", std::string(1000, 'o'));
  EXPECT_TRUE(Unpack(Fetch(L"one.7z")));
  EXPECT_EQ(ReadFileBytes(work_ + L"name.dll"), Packed(L"name.dll"));
}

TEST_F(UnpackArchiveTest, WrittenFileHasTheUnpackTimeAndNormalAttributes) {
  // one.7z stores name.dll read-only and dated 2001.
  const std::wstring archive = Fetch(L"one.7z");
  const ULONGLONG before = Now();
  EXPECT_TRUE(Unpack(archive));
  const ULONGLONG after = Now();

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(::GetFileAttributesExW((work_ + L"name.dll").c_str(), GetFileExInfoStandard, &data));
  constexpr ULONGLONG kSlack = 20'000'000;  // 2 s, for file-system time granularity
  EXPECT_GE(Ticks(data.ftLastWriteTime) + kSlack, before);
  EXPECT_LE(Ticks(data.ftLastWriteTime), after + kSlack);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(UnpackArchiveTest, ItemsReachingOutsideTheFolderAreNotWritten) {
  // escape.7z: good.dll, ../varnelo_unpack_evil.dll, /varnelo_unpack_abs.dll,
  // C:varnelo_unpack_drive.dll, sub/../inner.dll.
  EXPECT_TRUE(Unpack(Fetch(L"escape.7z")));
  EXPECT_EQ(ListFolder(work_), L"good.dll");
  EXPECT_EQ(ListFolder(root_.path()), L"log");
  for (const wchar_t* path : {L"\\varnelo_unpack_abs.dll", L"C:\\varnelo_unpack_abs.dll",
                              L"C:varnelo_unpack_drive.dll", L"C:\\varnelo_unpack_drive.dll"}) {
    EXPECT_FALSE(PathExists(path)) << WideToUtf8(path);
  }
}

TEST_F(UnpackArchiveTest, ChineseNamesInArchiveAndPaths) {
  const std::wstring work = root_.path() + L"安装目录\\log\\";
  ASSERT_EQ(CreateFolderTree(work), 0u);
  const std::wstring archive = work + L"中文归档";
  ASSERT_TRUE(::CopyFileW(Fixture(L"中文.7z").c_str(), archive.c_str(), FALSE));
  EXPECT_TRUE(UnpackArchive(archive, work, library_).ok());
  EXPECT_EQ(ListFolder(work), L"中文名称.dll");
  EXPECT_EQ(ReadFileBytes(work + L"中文名称.dll"), Packed(L"中文名称.dll"));
}

TEST_F(UnpackArchiveTest, DestinationIsTheFolderPartAndIsCreated) {
  const std::wstring archive = Fetch(L"one.7z");
  const std::wstring folder = root_.path() + L"new\\deeper\\";
  EXPECT_TRUE(UnpackArchive(archive, folder + L"anything.dll", library_).ok());
  EXPECT_EQ(ListFolder(folder), L"name.dll");
  EXPECT_FALSE(PathExists(archive));
}

TEST_F(UnpackArchiveTest, NoArchiveFileIsFalseAndNothingHappens) {
  const std::wstring folder = root_.path() + L"not-created\\";
  EXPECT_EQ(UnpackArchive(work_ + L"missing", folder, library_).error, UnpackError::kNoArchive);
  EXPECT_EQ(UnpackArchive(work_, folder, library_).error,
            UnpackError::kNoArchive);  // a folder is no file
  EXPECT_FALSE(PathExists(folder));
}

TEST_F(UnpackArchiveTest, ArchiveOpenForReadingAndWritingByOthersIsUnpacked) {
  const std::wstring archive = Fetch(L"one.7z");
  UniqueFile other(::CreateFileW(archive.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(other);
  EXPECT_TRUE(Unpack(archive));
  EXPECT_EQ(ReadFileBytes(work_ + L"name.dll"), Packed(L"name.dll"));
}

// What cannot be opened as a 7z archive stays as it is, and nothing is written.
TEST_F(UnpackArchiveTest, NotA7zArchiveStays) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"zip archive", ReadFileBytes(Fixture(L"zip.zip"))},
      {"HTML error page", "<html><body><h1>404 Not Found</h1></body></html>\r\n"},
      {"empty file", ""},
      {"truncated 7z", ReadFileBytes(Fixture(L"truncated.7z"))},
      {"encrypted headers", ReadFileBytes(Fixture(L"encrypted_headers.7z"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring archive = work_ + L"archive";
    WriteFileBytes(archive, c.bytes);
    EXPECT_TRUE(Unpack(archive));
    EXPECT_EQ(ListFolder(work_), L"archive");
    EXPECT_EQ(ReadFileBytes(archive), c.bytes);
    EXPECT_EQ(test::LiveSevenZipObjects(), 0);
  }
}

// The run unpacks only the file it asked for, within its bound; a file cut
// off at the bound does not stay.
TEST_F(UnpackArchiveTest, OnlyTheNamedItemWithinItsBound) {
  struct Case {
    const char* what;
    UnpackOptions options;
    UnpackError error;
    const wchar_t* listed;  // the working folder afterwards
    bool archive_stays;
  };
  const Case cases[] = {
      {"one of several", {L"B.DLL", UINT64_MAX, 0}, UnpackError::kNone, L"b.dll", false},
      {"not in the archive", {L"d.dll", UINT64_MAX, 0}, UnpackError::kItemMissing, L"archive", true},
      {"a folder path is not a file name", {L"sub", UINT64_MAX, 0}, UnpackError::kItemMissing,
       L"archive", true},
      {"declared size above the bound", {L"big.bin", 1000, 0}, UnpackError::kTooLarge, L"archive",
       true},
      {"reserve larger than the volume", {L"a.dll", UINT64_MAX, UINT64_MAX / 2},
       UnpackError::kDiskReserve, L"archive", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFolderExcept(work_, L"");
    EXPECT_FALSE(UnpackArchive(Fetch(L"several.7z"), work_, library_).md5.has_value());
    ClearFolderExcept(work_, L"");
    const std::wstring archive = Fetch(L"several.7z");
    const UnpackResult result = UnpackArchive(archive, work_, library_, c.options);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(ListFolder(work_), c.listed);
    // The digest of the one file, taken while the library wrote it.
    if (result.ok()) {
      ASSERT_TRUE(result.md5.has_value());
      const std::string bytes = ReadFileBytes(work_ + L"b.dll");
      Md5Context context;
      MD5Init(context);
      MD5Update(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
      Md5Digest expected{};
      MD5Final(context, expected);
      EXPECT_EQ(*result.md5, expected);
      // Its stamp as it was closed is the one it keeps.
      ASSERT_TRUE(result.stamp.has_value());
      EXPECT_EQ(result.stamp, StampOfPath(work_ + L"b.dll"));
    }
    EXPECT_EQ(PathExists(archive), c.archive_stays);
    EXPECT_EQ(test::LiveSevenZipObjects(), 0);
  }
}

// Without a usable library nothing is written and the archive stays.
// An unpacking takes its dictionary's share of the run's budget before it
// writes anything: while others hold all of it, it waits.
TEST_F(UnpackArchiveTest, AnUnpackingWaitsForItsShareOfMemory) {
  const std::wstring archive = Fetch(L"several.7z");
  MemoryBudget budget(64u << 20);
  MemoryLoan held = budget.Lend(64u << 20);
  UnpackOptions options;
  options.only_item = L"big.bin";
  options.memory_budget = &budget;
  std::atomic<bool> done{false};
  UnpackError error = UnpackError::kExtractFailed;
  std::thread unpacking([&] {
    error = UnpackArchive(archive, work_, library_, options).error;
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  EXPECT_FALSE(PathExists(work_ + L"big.bin"));
  held.Release();
  unpacking.join();
  EXPECT_EQ(error, UnpackError::kNone);
  EXPECT_TRUE(PathExists(work_ + L"big.bin"));
}

// A stop reaches an unpacking whether it comes before the extraction or while
// the library writes: it ends as kStopped, the partly written file goes, and
// the archive stays for whoever asked.
TEST_F(UnpackArchiveTest, AStopEndsTheUnpackingAndLeavesNoPartOfTheFile) {
  for (const bool while_writing : {false, true}) {
    SCOPED_TRACE(while_writing ? "while the library writes" : "before it begins");
    const std::wstring archive = Fetch(L"zeros.7z");
    const std::wstring target = work_ + L"~Zdu0.tmp";
    UnpackOptions options;
    options.only_item = L"zeros.bin";
    std::stop_source stop;
    options.stop = stop.get_token();
    std::thread stopper;
    if (while_writing) {
      stopper = std::thread([&] {
        // Asked once the file has begun to grow.
        for (int i = 0; i < 20000; ++i) {
          WIN32_FILE_ATTRIBUTE_DATA data{};
          if (::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data) &&
              (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0)) {
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.request_stop();
      });
    } else {
      stop.request_stop();
    }
    const UnpackResult result = UnpackArchive(archive, target, library_, options);
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(to_string(result.error), std::string("stopped"));
    EXPECT_FALSE(PathExists(target));
    EXPECT_TRUE(PathExists(archive));
    ::DeleteFileW(archive.c_str());
  }
}

TEST_F(UnpackArchiveTest, LibraryThatCannotBeUsedUnpacksNothing) {
  const std::wstring not_a_dll = root_.path() + L"7z.dll";
  WriteFileBytes(not_a_dll, "MZ but not really a library");
  const std::wstring other_dll = VARNELO_TEST_OTHER_7Z_DLL_WINE;
  const std::wstring no_exports = root_.path() + L"version.dll";
  wchar_t system[MAX_PATH];
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  ASSERT_TRUE(
      ::CopyFileW((std::wstring(system) + L"\\version.dll").c_str(), no_exports.c_str(), FALSE));
  const std::string real_digest = configured_.expected_sha256_hex;
  struct Case {
    const char* what;
    SevenZipLibrary library;
  };
  const Case cases[] = {
      {"no 7z.dll", {root_.path() + L"missing\\7z.dll", real_digest}},
      {"digest mismatch", {configured_.path, std::string(64, '0')}},
      {"no expected digest", {configured_.path, ""}},
      {"not a library", {not_a_dll, *Sha256HexOfPath(not_a_dll)}},
      {"library of the other architecture", {other_dll, *Sha256HexOfPath(other_dll)}},
      {"library without the exports", {no_exports, *Sha256HexOfPath(no_exports)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring archive = Fetch(L"one.7z");
    const SevenZipModule unusable = SevenZipModule::Load(c.library.path, c.library.expected_sha256_hex);
    EXPECT_FALSE(unusable.loaded());
    EXPECT_EQ(UnpackArchive(archive, work_, unusable).error, UnpackError::kLibraryUnusable);
    EXPECT_EQ(ListFolder(work_), L"archive");
    // (The fixture's own load of the package's file is the only one.)
    if (c.library.path != configured_.path) {
      EXPECT_EQ(::GetModuleHandleW(c.library.path.c_str()), nullptr);
    }
  }
}

TEST_F(UnpackArchiveTest, DamagedItemIsWrittenAsDecodedAndTheArchiveDeleted) {
  const std::wstring archive = Fetch(L"crc.7z");
  EXPECT_TRUE(Unpack(archive));
  EXPECT_EQ(ListFolder(work_), L"crc.dll");
  EXPECT_NE(ReadFileBytes(work_ + L"crc.dll"), Packed(L"crc.dll"));
}

TEST_F(UnpackArchiveTest, EncryptedArchiveYieldsNoPlainText) {
  const std::wstring archive = Fetch(L"encrypted.7z");
  EXPECT_TRUE(Unpack(archive));
  if (PathExists(work_ + L"name.dll")) {
    EXPECT_NE(ReadFileBytes(work_ + L"name.dll"), Packed(L"name.dll"));
  }
}

// The system refuses to open a read-only file for writing. (Wine running as
// root does not: it keeps the attribute as Unix permissions, which root
// passes.)
bool ReadOnlyFilesRefuseWriting(const std::wstring& folder) {
  const std::wstring probe = folder + L"read-only probe";
  WriteFileBytes(probe, "");
  ::SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
  const UniqueFile file(
      ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ::SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(probe.c_str());
  return !file;
}

// A target that cannot be created ends the extraction at that item with the
// system's error: what it wrote before goes, the archive stays. several.7z
// holds a.dll, b.dll, big.bin and c.txt in that order.
TEST_F(UnpackArchiveTest, TargetThatCannotBeCreatedEndsTheExtraction) {
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only b.dll" : "b.dll held open");
    if (read_only && !ReadOnlyFilesRefuseWriting(root_.path())) continue;
    test::RemoveTree(work_);
    ASSERT_EQ(CreateFolderTree(work_), 0u);
    const std::wstring blocked = work_ + L"b.dll";
    WriteFileBytes(blocked, "in the way");
    UniqueFile holder;
    if (read_only) {
      ASSERT_TRUE(::SetFileAttributesW(blocked.c_str(), FILE_ATTRIBUTE_READONLY));
    } else {
      holder.reset(
          ::CreateFileW(blocked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(holder);
    }
    const UnpackResult result = UnpackArchive(Fetch(L"several.7z"), work_, library_);
    holder.reset();
    EXPECT_EQ(result.error, UnpackError::kWriteFailed);
    EXPECT_NE(result.system_error, 0u);
    EXPECT_EQ(ListFolder(work_), L"archive|b.dll");
    EXPECT_EQ(ReadFileBytes(blocked), "in the way");
  }
}

// One load serves every archive; while it is loaded its file can be read but
// neither written nor deleted, and both are possible once the owner is gone.
TEST_F(UnpackArchiveTest, OneLoadUnpacksEveryArchiveAndHoldsTheFileUntilFreed) {
  const HMODULE loaded = library_.handle();
  for (const wchar_t* name : {L"first", L"second", L"third"}) {
    EXPECT_TRUE(Unpack(Fetch(L"one.7z", name)));
    EXPECT_EQ(::GetModuleHandleW(configured_.path.c_str()), loaded);
    EXPECT_EQ(ListFolder(work_), L"name.dll");
  }
  const auto open_for = [this](DWORD access) {
    return UniqueFile(::CreateFileW(configured_.path.c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  };
  EXPECT_TRUE(open_for(GENERIC_READ));
  EXPECT_FALSE(open_for(GENERIC_WRITE));
  EXPECT_FALSE(open_for(DELETE));
  library_ = SevenZipModule();
  EXPECT_EQ(::GetModuleHandleW(configured_.path.c_str()), nullptr);
  EXPECT_TRUE(open_for(GENERIC_WRITE));
  EXPECT_TRUE(open_for(DELETE));
}

TEST(ConfiguredSevenZipLibrary, IsTheProgramFolders7zDllWithThePackagesDigest) {
  const SevenZipLibrary library = ConfiguredSevenZipLibrary(L"C:\\Program Files\\Varnelo\\");
  EXPECT_EQ(library.path, L"C:\\Program Files\\Varnelo\\7z.dll");
  EXPECT_EQ(library.expected_sha256_hex, Sha256HexOfPath(kSevenZipDll).value_or("unreadable"));
}

Md5Digest Md5Of(std::string_view bytes) {
  Md5Context context;
  MD5Init(context);
  MD5Update(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
  Md5Digest digest{};
  MD5Final(context, digest);
  return digest;
}

// Every file below `folder`, by its path below it, with its bytes.
std::map<std::wstring, std::string> FilesBelow(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  for (const std::wstring& path : test::FilePathsBelow(folder)) {
    files[path] = ReadFileBytes(folder + path);
  }
  return files;
}

// An archive in memory unpacks as its file does: the same files, results
// and digests, whether every item or one is asked for.
TEST_F(UnpackArchiveTest, FromMemoryAsFromTheFile) {
  const struct {
    const wchar_t* archive;
    const wchar_t* only_item;
  } cases[] = {
      {L"one.7z", L""},      {L"sub.7z", L""},       {L"several.7z", L""},
      {L"emptydir.7z", L""}, {L"中文.7z", L""},       {L"escape.7z", L""},
      {L"crc.7z", L""},      {L"encrypted.7z", L""}, {L"several.7z", L"B.DLL"},
      {L"several.7z", L"big.bin"}, {L"several.7z", L"d.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.archive) + " " + WideToUtf8(c.only_item));
    const std::string bytes = ReadFileBytes(Fixture(c.archive));
    const std::wstring from_file = root_.path() + L"from-file\\";
    const std::wstring from_memory = root_.path() + L"from-memory\\";
    UnpackOptions options;
    options.only_item = c.only_item;
    const UnpackResult file_result = UnpackArchive(Fetch(c.archive), from_file, library_, options);
    const UnpackResult memory_result =
        UnpackArchiveFromMemory(bytes, from_memory, library_, options);
    EXPECT_EQ(memory_result.error, file_result.error);
    EXPECT_EQ(memory_result.md5, file_result.md5);
    EXPECT_EQ(FilesBelow(from_memory), FilesBelow(from_file));
    if (std::wstring_view(c.archive) != L"encrypted.7z" && file_result.ok()) {
      EXPECT_FALSE(FilesBelow(from_memory).empty());
    }
    test::RemoveTree(from_file);
    test::RemoveTree(from_memory);
    EXPECT_EQ(test::LiveSevenZipObjects(), 0);
  }
}

// With one item asked for, it is written under the destination's own file
// name (the run's temporary name beside the target), in a folder made for
// it; its digest is the item's.
TEST_F(UnpackArchiveTest, TheNamedItemTakesTheDestinationsName) {
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "from memory" : "from the file");
    const std::wstring folder = root_.path() + L"app\\sub\\";
    UnpackOptions options;
    options.only_item = L"B.DLL";
    const UnpackResult result =
        in_memory ? UnpackArchiveFromMemory(ReadFileBytes(Fixture(L"several.7z")),
                                            folder + L"~Zdu3.tmp", library_, options)
                  : UnpackArchive(Fetch(L"several.7z"), folder + L"~Zdu3.tmp", library_, options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(ListFolder(folder), L"~Zdu3.tmp");
    EXPECT_EQ(ReadFileBytes(folder + L"~Zdu3.tmp"), Packed(L"b.dll"));
    EXPECT_EQ(result.md5, Md5Of(Packed(L"b.dll")));
    EXPECT_EQ(ListFolder(work_), L"");  // the archive file went after it
    test::RemoveTree(root_.path() + L"app");
  }
}

// A buffer that is not a whole 7z archive is no archive, and nothing is
// written; one whose headers hold but whose packed data is damaged fails the
// extraction or gives data whose digest shows it.
TEST_F(UnpackArchiveTest, ADamagedBufferFailsCleanly) {
  const std::string several = ReadFileBytes(Fixture(L"several.7z"));
  std::string bad_header = several;
  bad_header[bad_header.size() - 5] ^= 0x55;
  const struct {
    const char* what;
    std::string bytes;
  } not_archives[] = {
      {"empty", ""},
      {"the signature header only", several.substr(0, 32)},
      {"cut in half", several.substr(0, several.size() / 2)},
      {"the last byte missing", several.substr(0, several.size() - 1)},
      {"truncated.7z", ReadFileBytes(Fixture(L"truncated.7z"))},
      {"a damaged header", bad_header},
      {"a zip archive", ReadFileBytes(Fixture(L"zip.zip"))},
      {"an HTML page", "<html><body>404</body></html>"},
  };
  for (const auto& c : not_archives) {
    SCOPED_TRACE(c.what);
    const UnpackResult result =
        UnpackArchiveFromMemory(c.bytes, work_ + L"~Zdu0.tmp", library_, {L"big.bin"});
    EXPECT_EQ(result.error, UnpackError::kNotAnArchive);
    EXPECT_EQ(ListFolder(work_), L"");
    EXPECT_EQ(test::LiveSevenZipObjects(), 0);
  }
  for (const size_t at : {several.size() / 3, several.size() / 2, several.size() * 3 / 4}) {
    SCOPED_TRACE("packed data damaged at " + std::to_string(at));
    std::string damaged = several;
    damaged[at] ^= 0x55;
    const UnpackResult result =
        UnpackArchiveFromMemory(damaged, work_ + L"~Zdu0.tmp", library_, {L"big.bin"});
    if (result.ok()) {
      EXPECT_NE(ReadFileBytes(work_ + L"~Zdu0.tmp"), Packed(L"big.bin"));
      if (result.md5) {
        EXPECT_NE(*result.md5, Md5Of(Packed(L"big.bin")));
      }
    } else {
      EXPECT_EQ(result.error, UnpackError::kExtractFailed);
    }
    ::DeleteFileW((work_ + L"~Zdu0.tmp").c_str());
    EXPECT_EQ(test::LiveSevenZipObjects(), 0);
  }
}

// The archive in memory reads and seeks as a file does: from the start, the
// position or the end; past the end is a position where reads give nothing;
// before the start is refused and the position stays.
TEST(MemoryInStream, ReadsAndSeeksAsAFile) {
  const std::string bytes = "0123456789";
  const HRESULT negative = HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
  {
    ComPtr<sevenzip::IInStream> stream = MemoryInStream::Make<sevenzip::IInStream>(bytes);
    const struct {
      INT64 offset;
      UINT32 origin;
      HRESULT result;
      UINT64 position;  // afterwards
      const char* read;  // what four bytes read from there give
    } steps[] = {
        {3, 0, S_OK, 3, "3456"},     {2, 1, S_OK, 5, "5678"},     {-2, 2, S_OK, 8, "89"},
        {0, 2, S_OK, 10, ""},        {5, 2, S_OK, 15, ""},        {-20, 1, negative, 15, ""},
        {-1, 0, negative, 15, ""},   {-11, 2, negative, 15, ""},  {-15, 1, S_OK, 0, "0123"},
        {0, 3, STG_E_INVALIDFUNCTION, 0, "0123"}, {LLONG_MAX, 0, S_OK, LLONG_MAX, ""},
        {1, 1, E_INVALIDARG, LLONG_MAX, ""},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(std::to_string(step.offset) + " from " + std::to_string(step.origin));
      UINT64 reported = 12345;
      EXPECT_EQ(stream->Seek(step.offset, step.origin, &reported), step.result);
      if (step.result == S_OK) {
        EXPECT_EQ(reported, step.position);
      }
      UINT64 position = 0;
      ASSERT_EQ(stream->Seek(0, 1, &position), S_OK);
      EXPECT_EQ(position, step.position);
      char buffer[4] = {};
      UINT32 read = 99;
      ASSERT_EQ(stream->Read(buffer, 4, &read), S_OK);
      EXPECT_EQ(std::string(buffer, read), step.read);
      ASSERT_EQ(stream->Seek(static_cast<INT64>(step.position), 0, nullptr), S_OK);
    }
    ComPtr<sevenzip::IStreamGetSize> size;
    ASSERT_EQ(stream->QueryInterface(sevenzip::kIid<sevenzip::IStreamGetSize>,
                                     reinterpret_cast<void**>(size.Put())),
              S_OK);
    UINT64 total = 0;
    ASSERT_EQ(size->GetSize(&total), S_OK);
    EXPECT_EQ(total, bytes.size());
  }
  EXPECT_EQ(test::LiveSevenZipObjects(), 0);
}

// The count the checks above rely on: an object is counted from its making
// to its last release, whatever references it had between.
TEST(SevenZipObjects, TheCountFollowsEveryObjectsLife) {
  const long before = test::LiveSevenZipObjects();
  {
    const std::string bytes = "0123";
    ComPtr<sevenzip::IInStream> stream = MemoryInStream::Make<sevenzip::IInStream>(bytes);
    EXPECT_EQ(test::LiveSevenZipObjects(), before + 1);
    ComPtr<sevenzip::IInStream> copy = stream;
    ComPtr<sevenzip::IInStream> other = MemoryInStream::Make<sevenzip::IInStream>(bytes);
    EXPECT_EQ(test::LiveSevenZipObjects(), before + 2);
    stream.Reset();
    other.Reset();
    EXPECT_EQ(test::LiveSevenZipObjects(), before + 1);
  }
  EXPECT_EQ(test::LiveSevenZipObjects(), before);
}

}  // namespace
}  // namespace varnelo
