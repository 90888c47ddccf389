/*
 * Checks ReadWholeFile on real files in a temporary folder, and ParseFileList on the bytes it
 * hands back. ReadError keeps the Win32 code alone, with 0 for success, while ReadList goes on to
 * the parsed entries. Several cases depend on which handles are open at the time of the read, so
 * the scopes that close them matter.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "format/file_list_reader.h"
#include "tests/win/test_files.h"

namespace varnelo {
namespace {

// {"files": {"readme.txt": <md5 of nothing>, "doc\abc.txt": <md5 of abc>}}
const std::string kList =
    "\x81\xA5"
    "files"
    "\x82"
    "\xAA"
    "readme.txt"
    "\xD9\x20"
    "d41d8cd98f00b204e9800998ecf8427e"
    "\xAB"
    "doc\\abc.txt"
    "\xD9\x20"
    "900150983cd24fb0d6963f7d28e17f72";

// ReadWholeFile's code for `path`, bounded as the run bounds its list.
DWORD ReadError(const std::wstring& path, uint64_t max_bytes = 64ull << 20) {
  std::string bytes;
  return ReadWholeFile(path, max_bytes, bytes);
}

// The local bytes end with this function, so the returned list must not refer to them. A failed
// read or parse is recorded with EXPECT and the list still comes back; callers assert the entry
// count before they index.
ParsedFileList ReadList(const std::wstring& path) {
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(path, 64ull << 20, bytes), 0u);
  ParsedFileList list = ParseFileList(bytes);
  EXPECT_TRUE(list.ok()) << to_string(list.problem);
  return list;
}

UniqueFile Open(const std::wstring& path, DWORD access, DWORD share) {
  return UniqueFile(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST(WholeFileRead, ReadsTheWholeFileAndLeavesItFree) {
  test::TempFolder folder;
  ASSERT_TRUE(::CreateDirectoryW((folder / L"日志").c_str(), nullptr));
  const std::wstring temp = folder / L"日志\\files.msgpack.tmp";
  test::WriteFileBytes(temp, kList);

  const ParsedFileList list = ReadList(temp);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].relative_path, u"doc\\abc.txt");
  EXPECT_EQ(list.entries[1].md5_text, u"900150983cd24fb0d6963f7d28e17f72");

  // No handle stays open: the run renames the list while its entries live.
  EXPECT_TRUE(::MoveFileExW(temp.c_str(), (folder / L"日志\\files.msgpack").c_str(),
                            MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(list.entries[0].relative_path, u"readme.txt");
}

TEST(WholeFileRead, ReadsAListLargerThanOneRead) {
  test::TempFolder folder;
  constexpr int kEntries = 40000;  // about 3 MB
  // The literal is split because a \x escape swallows the hex digits after it, and the f of files
  // is one.
  std::string doc =
      "\x81\xA5"
      "files"
      "\xDF";
  // The count follows the map marker as four bytes, highest first: 40000 is 0x9C40, so 00 00 9C
  // 40.
  for (int shift = 24; shift >= 0; shift -= 8) doc.push_back(static_cast<char>(kEntries >> shift));
  char entry[80];
  for (int i = 0; i < kEntries; ++i) {
    // An entry is a length byte for 17 characters, the path, two bytes ahead of the digest and 32
    // digits: 1 + 17 + 2 + 32 = 52 bytes, within the buffer's 80.
    const int n =
        std::snprintf(entry, sizeof(entry), "%cbin\\data%05d.dat\xD9\x20%032x", 0xA0 + 17, i, i);
    doc.append(entry, static_cast<size_t>(n));
  }
  test::WriteFileBytes(folder / L"big.msgpack", doc);

  const ParsedFileList list = ReadList(folder / L"big.msgpack");
  ASSERT_EQ(list.entries.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(list.entries[kEntries - 1].relative_path, u"bin\\data39999.dat");
  // 39999 is 0x9C3F, padded with zeros to 32 digits.
  EXPECT_EQ(list.entries[kEntries - 1].md5_text, u"00000000000000000000000000009c3f");
}

TEST(WholeFileRead, EmptyAndOversizedFiles) {
  test::TempFolder folder;
  const std::wstring path = folder / L"files.msgpack.tmp";
  test::WriteFileBytes(path, "");
  // Old content must be replaced even when the file gives no bytes.
  std::string bytes = "stale";
  EXPECT_EQ(ReadWholeFile(path, 10, bytes), 0u);
  EXPECT_EQ(bytes, "");
  test::WriteFileBytes(path, "0123456789");
  // The limit is inclusive: ten bytes pass with 10 and fail with 9.
  EXPECT_EQ(ReadError(path, 10), 0u);
  EXPECT_EQ(ReadError(path, 9), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
}

TEST(WholeFileRead, MissingFile) {
  test::TempFolder folder;
  EXPECT_EQ(ReadError(folder / L"files.msgpack.tmp"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ReadError(folder / L"no\\files.msgpack.tmp"),
            static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(WholeFileRead, FileOpenForWritingElsewhereCannotBeOpened) {
  test::TempFolder folder;
  const std::wstring path = folder / L"files.msgpack.tmp";
  test::WriteFileBytes(path, kList);
  {
    // This handle shares both reading and writing, so the violation comes from the other side:
    // ReadWholeFile's own open does not share writing.
    UniqueFile writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer);
    EXPECT_EQ(ReadError(path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  {
    // Other readers do not stand in the way.
    UniqueFile reader = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadError(path), 0u);
  }
}

TEST(WholeFileRead, FolderInsteadOfFile) {
  test::TempFolder folder;
  const std::wstring path = folder / L"files.msgpack.tmp";
  ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
  EXPECT_NE(ReadError(path), 0u);
}

}  // namespace
}  // namespace varnelo
