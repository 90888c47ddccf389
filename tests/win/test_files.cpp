/*
 * Gives tests a folder of their own, helpers to write, read, list, copy and remove files, and
 * access to the registry entries that installations and the Zolmar component leave. TempFolder
 * clears its path and the matching registry values both before and after use, so a run does not
 * see what an earlier one left. WriteFileBytes, ReadFileBytes and CopyFolder throw when they
 * cannot open or create what they need, while the queries report absence through false, an empty
 * result or nullopt. The component functions walk one shared table of registry places, so lookup
 * and removal cover the same ground.
 */
#include "tests/win/test_files.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "update/kept_trust_store.h"
#include "tools/zolmar/zolmar.h"

namespace varnelo::test {

TempFolder::TempFolder() {
  // The process id separates test programs that run at once, and the counter separates folders
  // within one: process 1234 gets varnelo-test-1234-0, then varnelo-test-1234-1.
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"varnelo-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter++) + L"\\";
  // This removes the folder itself along with its content, so it must come before the folder is
  // created.
  ForgetInstallation();
  if (CreateFolderTree(path_) != 0) throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() { ForgetInstallation(); }

// A folder of the same name may have held installations in an earlier run
// (process ids come back): its files go, and so do the copies of the records
// of accepted keys that keyed runs keep in the user's registry for it and
// the folders below it.
void TempFolder::ForgetInstallation() {
  RemoveTree(path_);
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKeptTrustRegistryKey, 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &raw) != ERROR_SUCCESS) {
    return;
  }
  const UniqueRegistryKey key(raw);
  // Value names for folders below this one begin with the same text, so a prefix test finds them
  // too.
  const std::wstring prefix = KeptTrustLocationOf(path_, kKeptTrustRegistryKey).registry_value;
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    // Goes in as the buffer's size and comes back as the name's length, so it is set again for
    // each value.
    DWORD length = 16384;
    if (::RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    if (std::wstring_view(name, length).starts_with(prefix)) names.emplace_back(name, length);
  }
  // Deletion waits until the enumeration is over, because removing a value shifts the indexes:
  // with value 0 gone, the old value 1 becomes 0 and a loop moving on to 1 would miss it.
  for (const std::wstring& name : names) ::RegDeleteValueW(key.get(), name.c_str());
}

void WriteFileBytes(const std::wstring& path, std::string_view bytes) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw std::runtime_error("cannot write a test file");
  DWORD written = 0;
  // Empty input needs no write: CREATE_ALWAYS has already made the file or cut it to length zero.
  if (!bytes.empty() &&
      !::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    throw std::runtime_error("cannot write a test file");
  }
}

std::string ReadFileBytes(const std::wstring& path) {
  // Sharing writes allows reading a file that another handle still has open for writing, provided
  // that handle shares reading.
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) throw std::runtime_error("cannot read a test file");
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  // A successful read of 0 bytes marks the end. A file of 70000 bytes arrives as 65536 and then
  // 4464.
  while (::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
    bytes.append(buffer, n);
  return bytes;
}

// True for folders as well as files.
bool PathExists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::wstring& path) {
  // Trailing backslashes go first, so that a path with or without one behaves the same and the
  // joins below add exactly one.
  std::wstring folder = path;
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileW refuses a read-only file, so the attributes are reset before the deletion.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(folder.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (find) {
    do {
      const std::wstring name = entry.cFileName;
      // Following these two entries would lead back into this folder or up into its parent.
      if (name != L"." && name != L"..") RemoveTree(folder + L"\\" + name);
    } while (::FindNextFileW(find.get(), &entry));
  }
  // The search holds the folder open, so it must be closed before RemoveDirectoryW, which also
  // needs the folder to be empty by now.
  find.reset();
  ::RemoveDirectoryW(folder.c_str());
}

// Files and subfolders appear alike, sorted, as in keep.txt|sub. The bar cannot occur in a Windows
// file name, so the joined text is unambiguous. An empty folder and a missing one both give an
// empty string.
std::wstring ListFolder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW((WithTrailingBackslash(folder) + L"*").c_str(), &entry));
  if (find) {
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find.get(), &entry));
  }
  std::sort(names.begin(), names.end());
  std::wstring joined;
  for (const auto& n : names) joined += (joined.empty() ? L"" : L"|") + n;
  return joined;
}

namespace {

// folder must end in a backslash, and below is either empty or ends in one. It grows with the
// depth, so paths come out relative to the starting folder; empty subfolders leave no trace.
void AddFilePathsBelow(const std::wstring& folder, const std::wstring& below,
                       std::vector<std::wstring>& paths) {
  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW((folder + below + L"*").c_str(), &entry));
  if (!find) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      AddFilePathsBelow(folder, below + name + L"\\", paths);
    } else {
      paths.push_back(below + name);
    }
  } while (::FindNextFileW(find.get(), &entry));
}

}  // namespace

std::vector<std::wstring> FilePathsBelow(const std::wstring& folder) {
  std::vector<std::wstring> paths;
  AddFilePathsBelow(WithTrailingBackslash(folder), L"", paths);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// install must end in a backslash, because it is joined to the relative paths as it stands.
std::map<std::wstring, std::string> InstalledProductFiles(const std::wstring& install) {
  std::map<std::wstring, std::string> files;
  for (const std::wstring& path : FilePathsBelow(install)) {
    // rfind from position 0 tests the start alone: log\a.txt is left out, but bin\log\a.txt is
    // kept.
    if (path.rfind(L"log\\", 0) != 0 && path != L"7z.dll") {
      files[path] = ReadFileBytes(install + path);
    }
  }
  return files;
}

std::wstring VersionString(const void* version_info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT chars = 0;
  // String blocks are named by language and code page in hex, here 0804 and 04b0; text stored
  // under another pair counts as missing.
  const std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
  if (!::VerQueryValueW(version_info, query.c_str(), reinterpret_cast<void**>(&value), &chars)) {
    return L"(missing)";
  }
  return std::wstring(value);
}

// Existing files in the target are overwritten and others there are kept. The target must lie
// outside the source, or the walk would meet its own copies. A source that cannot be listed still
// leaves the target folder created.
void CopyFolder(const std::wstring& from, const std::wstring& to) {
  if (CreateFolderTree(to) != 0) throw std::runtime_error("cannot create a folder to copy into");
  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW((WithTrailingBackslash(from) + L"*").c_str(), &entry));
  if (!find) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring source = WithTrailingBackslash(from) + name;
    const std::wstring target = WithTrailingBackslash(to) + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CopyFolder(source, target);
    } else {
      ::CopyFileW(source.c_str(), target.c_str(), FALSE);
    }
  } while (::FindNextFileW(find.get(), &entry));
}

std::optional<std::wstring> RegistryText(HKEY root, const std::wstring& key, const wchar_t* name) {
  // The first call asks for the size alone, in bytes with the terminator: abc needs 8, which makes
  // room for 4 characters. After the second call the terminator is trimmed, leaving 3. A value of
  // another type gives nullopt, whereas an empty string is a real result.
  DWORD bytes = 0;
  if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::optional<DWORD> RegistryNumber(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD value = 0, bytes = sizeof value;
  if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

bool RegistryKeyExists(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  ::RegCloseKey(opened);
  return true;
}

namespace {

// Where a registration may lie: the user's keys, which both bitnesses share,
// and the machine's, seen as 64-bit programs see them (zolmar64.dll's) and as
// 32-bit ones do (zolmar32.dll's, below WOW6432Node on a 64-bit system).
struct RegistryPlace {
  HKEY root;
  REGSAM view;
};
// The order matters to RegisteredComponent, which returns the first path it finds: the user's
// registration wins over the machine's.
const RegistryPlace kComponentPlaces[] = {{HKEY_CURRENT_USER, 0},
                                          {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                                          {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};

// A key that cannot be opened, whether absent or denied, comes back empty, so callers simply pass
// on to the next place.
UniqueRegistryKey OpenKey(const RegistryPlace& place, const wchar_t* path, REGSAM access) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(place.root, path, 0, access | place.view, &key) != ERROR_SUCCESS) return {};
  return UniqueRegistryKey(key);
}

}  // namespace

std::wstring RegisteredComponent() {
  for (const RegistryPlace& place : kComponentPlaces) {
    const UniqueRegistryKey key = OpenKey(place, zolmar::kRegistrationKey, KEY_QUERY_VALUE);
    if (!key) continue;
    wchar_t buffer[512] = {};
    // One character is held back from the zeroed buffer, 1022 of its 1024 bytes being offered, so
    // the text ends in a null even if the stored value lacks one. A longer value fails the query
    // and the search moves on.
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), zolmar::kPathValue, nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
      return buffer;
    }
  }
  return {};
}

bool ComponentClassRegistered() {
  for (const RegistryPlace& place : kComponentPlaces) {
    if (OpenKey(place, zolmar::kClassKey, KEY_READ)) return true;
  }
  return false;
}

void RemoveComponentRegistration() {
  for (const RegistryPlace& place : kComponentPlaces) {
    // Software is opened, and not the keys to be deleted, because RegDeleteTreeW removes a named
    // subkey with everything below it. The handle carries the place's registry view into both
    // deletions. Their results are ignored, since a key that is already absent is the state
    // wanted.
    if (const UniqueRegistryKey software = OpenKey(place, L"Software", KEY_ALL_ACCESS)) {
      const std::wstring class_below_software =
          std::wstring(L"Classes\\CLSID\\") + zolmar::kComponentClsidText;
      ::RegDeleteTreeW(software.get(), class_below_software.c_str());
      ::RegDeleteTreeW(software.get(), L"Zolmar");
    }
  }
}

}  // namespace varnelo::test
