/*
 * Checks MsgPackNode::LoadFromFile against real files in a temporary folder: what the tree holds
 * after a load, and the error text when the file cannot be opened or parsed. Success tests write
 * bytes, load them and walk the tree through ItemByName and Items. Failure tests go through
 * LoadError, which turns a thrown Error into text, and the open failures compare that with the
 * wording built by OpenErrorText or its fixed start.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/errors.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "tests/win/test_files.h"
#include "update/msgpack_reader.h"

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

// Also checks that a failed load leaves the node at kUnknown, so a caller cannot mistake a partly
// read list for a usable one. The closing text stands for a load that did not throw.
std::wstring LoadError(const std::wstring& path) {
  MsgPackNode list;
  try {
    list.LoadFromFile(path);
  } catch (const Error& e) {
    EXPECT_EQ(list.DataType(), MsgPackType::kUnknown);
    return ToWide(e.Message());
  }
  return L"(no error)";
}

// The reader's text for a file it cannot open.
std::wstring OpenErrorText(const std::wstring& path, DWORD code) {
  return L"Cannot open file \"" + path + L"\". " + SystemErrorText(code);
}

// OPEN_EXISTING never creates the file, so it must be written first; callers assert the handle
// before relying on the lock it holds.
UniqueFile Open(const std::wstring& path, DWORD access, DWORD share) {
  return UniqueFile(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST(MsgPackFile, ReadsTheWholeFileAndLeavesItFree) {
  test::TempFolder folder;
  ASSERT_TRUE(::CreateDirectoryW((folder / L"日志").c_str(), nullptr));
  const std::wstring temp = folder / L"日志\\files.msgpack.tmp";
  test::WriteFileBytes(temp, kList);

  MsgPackNode list;
  list.LoadFromFile(temp);
  MsgPackNode* files = list.ItemByName(u"files");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->Count(), 2);
  EXPECT_EQ(files->Items(1)->KeyAsString(), u"doc\\abc.txt");
  EXPECT_EQ(files->Items(1)->AsString(), u"900150983cd24fb0d6963f7d28e17f72");

  // No handle stays open: the run renames the list while the tree lives.
  EXPECT_TRUE(::MoveFileExW(temp.c_str(), (folder / L"日志\\files.msgpack").c_str(),
                            MOVEFILE_REPLACE_EXISTING));
  // The tree still answers after its source file has moved.
  EXPECT_EQ(files->Items(0)->KeyAsString(), u"readme.txt");
}

TEST(MsgPackFile, ReadsAListLargerThanOneRead) {
  test::TempFolder folder;
  constexpr int kEntries = 40000;  // about 3 MB
  std::string doc =
      "\x81\xA5"
      "files"
      "\xDF";
  // The map's 32-bit count goes high byte first: 40000 is 0x9C40, giving 00 00 9C 40.
  for (int shift = 24; shift >= 0; shift -= 8) doc.push_back(static_cast<char>(kEntries >> shift));
  char entry[80];
  // Each key is 17 characters, matching the length in its 0xA0 + 17 prefix, because %05d pads
  // every index to five digits. The value is the index in hex, padded to 32 digits, so the last
  // entry, 39999, ends in 9c3f.
  for (int i = 0; i < kEntries; ++i) {
    const int n =
        std::snprintf(entry, sizeof(entry), "%cbin\\data%05d.dat\xD9\x20%032x", 0xA0 + 17, i, i);
    doc.append(entry, static_cast<size_t>(n));
  }
  test::WriteFileBytes(folder / L"big.msgpack", doc);

  MsgPackNode list;
  list.LoadFromFile(folder / L"big.msgpack");
  MsgPackNode* files = list.ItemByName(u"files");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->Count(), kEntries);
  EXPECT_EQ(files->Items(kEntries - 1)->KeyAsString(), u"bin\\data39999.dat");
  EXPECT_EQ(files->Items(kEntries - 1)->AsString(), u"00000000000000000000000000009c3f");
}

TEST(MsgPackFile, EmptyFileLoadsAsNothing) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / L"files.msgpack.tmp", "");
  MsgPackNode list;
  list.LoadFromFile(folder / L"files.msgpack.tmp");
  // An empty file does not throw, yet leaves the same kUnknown type as a failed load.
  EXPECT_EQ(list.DataType(), MsgPackType::kUnknown);
  EXPECT_EQ(list.ItemByName(u"files"), nullptr);
}

TEST(MsgPackFile, ParseErrorsComeThrough) {
  test::TempFolder folder;
  // The literal is split because the f of "files" would otherwise be read as part of the hex
  // escape. 0xC1 is the one type byte MessagePack never assigns.
  test::WriteFileBytes(folder / L"files.msgpack.tmp",
                       "\x81\xA5"
                       "files"
                       "\xC1");
  EXPECT_EQ(LoadError(folder / L"files.msgpack.tmp"), L"保留的类型");
}

TEST(MsgPackFile, MissingFile) {
  test::TempFolder folder;
  const std::wstring path = folder / L"files.msgpack.tmp";
  const std::wstring message = LoadError(path);
  EXPECT_EQ(message, OpenErrorText(path, ERROR_FILE_NOT_FOUND));
  const std::wstring prefix = L"Cannot open file \"" + path + L"\". ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  // Equality alone would also hold if the system text were empty on both sides.
  EXPECT_GT(message.size(), prefix.size());  // the system's text follows
}

TEST(MsgPackFile, FileOpenForWritingElsewhereCannotBeOpened) {
  test::TempFolder folder;
  const std::wstring path = folder / L"files.msgpack.tmp";
  test::WriteFileBytes(path, kList);
  {
    // This handle shares both reading and writing, so the refusal comes from the loader's own
    // open, which does not tolerate a writer. The block closes it before the reader is tried.
    UniqueFile writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer);
    EXPECT_EQ(LoadError(path), OpenErrorText(path, ERROR_SHARING_VIOLATION));
  }
  {
    // Other readers do not stand in the way.
    UniqueFile reader = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader);
    EXPECT_EQ(LoadError(path), L"(no error)");
  }
}

TEST(MsgPackFile, FolderInsteadOfFile) {
  test::TempFolder folder;
  const std::wstring path = folder / L"files.msgpack.tmp";
  ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
  // Only the fixed start is compared, leaving the system's reason open.
  const std::wstring prefix = L"Cannot open file \"" + path + L"\". ";
  EXPECT_EQ(LoadError(path).substr(0, prefix.size()), prefix);
}

}  // namespace
}  // namespace varnelo
