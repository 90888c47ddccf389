#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <stop_token>

#include "common/hex_text.h"
#include "platform/md5_file.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

constexpr wchar_t kEmptyDigest[] = L"d41d8cd98f00b204e9800998ecf8427e";

struct CorpusFile {
  std::wstring path;
  std::wstring digest;
};

// Files written on the Linux side with digests by md5sum (make_md5_corpus.sh).
std::vector<CorpusFile> LoadCorpus() {
  const std::wstring folder = std::wstring(VARNELO_TEST_WINE_BINARY_DIR) + L"\\md5-corpus\\";
  std::istringstream manifest(test::ReadFileBytes(folder + L"manifest.txt"));
  std::vector<CorpusFile> files;
  std::string digest, name;
  while (manifest >> digest >> name)
    files.push_back({folder + AsciiToWide(name), AsciiToWide(digest)});
  return files;
}

std::wstring MappedHex(const std::wstring& path) {
  std::wstring hex;
  EXPECT_EQ(FileMD5Hex(path, hex), 0u);
  return hex;
}

std::wstring StreamedHex(const std::wstring& path, uint32_t threshold) {
  Md5Digest digest{};
  EXPECT_EQ(MD5FileWithThreshold(path, digest, threshold), 0u);
  return AsciiToWide(HexText(digest));
}

TEST(FileMD5Hex, AgreesWithMd5sumOnAwkwardSizes) {
  const auto corpus = LoadCorpus();
  ASSERT_EQ(corpus.size(), 12u);
  for (const auto& file : corpus) {
    SCOPED_TRACE(WideToUtf8(file.path));
    EXPECT_EQ(MappedHex(file.path), file.digest);       // mapped
    EXPECT_EQ(StreamedHex(file.path, 0), file.digest);  // streamed (all but the empty file)
  }
}

// Small files are read at once either way; the corpus above has the sizes
// that are mapped (over 1 MiB) and, with a threshold of 0, streamed.
TEST(FileMD5Hex, ThresholdSeparatesMappedFromStreamed) {
  test::TempFolder folder;
  const std::wstring path = folder / L"f.bin";
  test::WriteFileBytes(path, "abcd");
  // Held open for writing by another handle: both paths read it.
  UniqueFile writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  EXPECT_EQ(StreamedHex(path, 3), L"e2fc714c4727ee9395f324cd2e7f331f");
  EXPECT_EQ(StreamedHex(path, 4), L"e2fc714c4727ee9395f324cd2e7f331f");
  writer.reset();
  EXPECT_EQ(StreamedHex(path, 4), L"e2fc714c4727ee9395f324cd2e7f331f");  // at the threshold
  EXPECT_EQ(StreamedHex(path, 3), L"e2fc714c4727ee9395f324cd2e7f331f");  // over it
}

// A stop ends the reading of a file at its next chunk or window, mapped or
// streamed, with an error that is never a digest.
TEST(FileMD5Hex, AStopEndsTheReading) {
  test::TempFolder folder;
  const std::wstring path = folder / L"large.bin";
  test::WriteFileBytes(path, std::string(3u << 20, 'z'));
  std::stop_source stop;
  stop.request_stop();
  for (const uint32_t threshold : {0u, 64u << 20}) {
    SCOPED_TRACE(threshold == 0 ? "streamed" : "mapped");
    Md5Digest digest{};
    EXPECT_EQ(MD5FileWithThreshold(path, digest, threshold, stop.get_token()),
              static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  }
  std::wstring hex = L"x";
  EXPECT_EQ(FileMD5Hex(path, hex, stop.get_token()), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(hex, L"");
  // Without a stop the same file has its digest.
  EXPECT_EQ(FileMD5Hex(path, hex), 0u);
  EXPECT_EQ(hex.size(), 32u);
}

TEST(FileMD5Hex, EmptyFileGivesTheDigestOfNoData) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"图片.bin", "");
  EXPECT_EQ(MappedHex(folder / L"图片.bin"), kEmptyDigest);
  EXPECT_EQ(StreamedHex(folder / L"图片.bin", 0), kEmptyDigest);
}

// A file that cannot be read is an error with the system's code, never the
// digest of no data: a missing unpacked file must not pass for an empty one.
TEST(FileMD5Hex, UnreadableFileIsAnErrorNotTheDigestOfNoData) {
  test::TempFolder folder;
  ASSERT_TRUE(::CreateDirectoryW((folder / L"子目录").c_str(), nullptr));
  test::WriteFileBytes(folder / L"held.bin", "");
  // Held without read sharing, as by a writer that shares nothing.
  UniqueFile holder(::CreateFileW((folder / L"held.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  const struct {
    const wchar_t* name;
    DWORD error;
  } cases[] = {
      {L"missing.bin", ERROR_FILE_NOT_FOUND},
      {L"missing\\a.bin", ERROR_PATH_NOT_FOUND},
      {L"子目录", ERROR_ACCESS_DENIED},
      {L"held.bin", ERROR_SHARING_VIOLATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    std::wstring hex = L"stale";
    EXPECT_EQ(FileMD5Hex(folder / c.name, hex), c.error);
    EXPECT_EQ(hex, L"");
    Md5Digest digest;
    digest.fill(0xAA);
    EXPECT_EQ(MD5FileWithThreshold(folder / c.name, digest, 0), c.error);
    EXPECT_EQ(digest[0], 0xAA);  // written only on success
  }
}

TEST(FileMD5Hex, ResultIsLowerCase) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"abc.txt", "abc");
  EXPECT_EQ(MappedHex(folder / L"abc.txt"), L"900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace varnelo
