/*
 * Describes an installation as values in the current user's registry and reads them back.
 * RecordInstallation gathers the kept list, the product version, the size of the listed files and
 * today's date, has MakeUninstallEntry turn them into texts and passes the result to
 * WriteUninstallEntry. The old entry has to be read before that write, which replaces the stored
 * date. UninstallEntryNames ties an entry to a folder and so decides whether its date still
 * applies.
 */
#include "installer/uninstall_entry.h"

#include <cstring>

#include "format/repository_contract.h"
#include "update/kept_list.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;

std::wstring RemoveTrailingBackslash(std::wstring folder) {
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return folder;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  const std::wstring x = RemoveTrailingBackslash(a), y = RemoveTrailingBackslash(b);
  // Compares text alone, ignoring case: another spelling of the same directory, such as its short
  // 8.3 name, counts as a different folder.
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::wstring> ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0, bytes = 0;
  // The first query passes no buffer and learns the type and the size in bytes. Any type but
  // REG_SZ is refused, REG_EXPAND_SZ included.
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  // The registry may hold a string without its terminating null, so there is room for one
  // character more: 10 stored bytes give a buffer of 6 characters. A value that outgrows this
  // between the two queries makes the second one fail.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts at the first null, whether it was stored or comes from the spare character. The bound
  // matters when the data fills the whole buffer.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::optional<std::wstring> ReadEntryText(const std::wstring& key_path, const wchar_t* name) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_QUERY_VALUE, &raw) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  UniqueRegistryKey key(raw);
  return ReadText(key.get(), name);
}

LSTATUS SetText(HKEY key, const wchar_t* name, const std::u16string& text) {
  // The size is in bytes and counts the terminating null: "20240131" is written as 9 characters,
  // 18 bytes.
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

LSTATUS SetNumber(HKEY key, const wchar_t* name, DWORD number) {
  return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                          sizeof number);
}

uint64_t ListedBytes(const std::wstring& install_folder, const KeptList& kept) {
  uint64_t total = 0;
  for (const std::wstring& relative_path : kept.relative_paths) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A listed path that is missing, unreadable or a directory adds nothing, so the total covers
    // the files actually found on disk.
    if (::GetFileAttributesExW((install_folder + relative_path).c_str(), GetFileExInfoStandard,
                               &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // The high half is widened before the shift, because a DWORD has no room for the upper 32
      // bits.
      total += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
  }
  return total;
}

CalendarDate Today() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay};
}

}  // namespace

std::wstring FileVersionOf(const std::wstring& file) {
  // Mapped as data, the file runs no code and needs none of its imports, so a program for another
  // processor type can be read too.
  UniqueModule module(::LoadLibraryExW(
      file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return {};
  HRSRC resource = ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), RT_VERSION);
  if (resource == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module.get(), resource);
  // The pointer leads into the mapped module, so `module` has to stay open until the numbers are
  // copied out.
  const auto* bytes = static_cast<const BYTE*>(loaded ? ::LockResource(loaded) : nullptr);
  const DWORD size = ::SizeofResource(module.get(), resource);
  if (bytes == nullptr) return {};
  // VS_VERSIONINFO: three WORDs, the key "VS_VERSION_INFO", padding to a
  // DWORD boundary, then VS_FIXEDFILEINFO, which begins with its signature.
  for (DWORD at = 0; at + 16 <= size; at += 4) {
    // The loop looks for the signature at DWORD steps instead of computing the padding. The 16
    // bytes it demands hold the signature, the structure's own version and the two halves of the
    // file version.
    DWORD signature = 0, file_version_ms = 0, file_version_ls = 0;
    std::memcpy(&signature, bytes + at, 4);
    if (signature != kFixedFileInfoSignature) continue;
    std::memcpy(&file_version_ms, bytes + at + 8, 4);
    std::memcpy(&file_version_ls, bytes + at + 12, 4);
    // Each half packs two numbers: 0x00020005 and 0x00010003 become 2.5.1.3.
    return ToWide(FileVersionText(HIWORD(file_version_ms), LOWORD(file_version_ms),
                                  HIWORD(file_version_ls), LOWORD(file_version_ls)));
  }
  return {};
}

std::wstring InstalledProductVersion(const std::wstring& install_folder) {
  std::wstring version = FileVersionOf(install_folder + AsciiToWide(contract::kProductProgram));
  if (!version.empty()) return version;
  const KeptList kept = ReadKeptList(install_folder);
  if (kept.published) return ToWide(VersionFromPublished(*kept.published));
  return {};
}

LSTATUS RecordInstallation(const std::wstring& install_folder, const std::wstring& key_path) {
  const KeptList kept = ReadKeptList(install_folder);
  UninstallEntryValues values =
      MakeUninstallEntry(FromWide(install_folder), FromWide(InstalledProductVersion(install_folder)),
                         ListedBytes(install_folder, kept), Today());
  // An entry for another folder holds that installation's date, so today's stays in that case. A
  // first install on 5 March 2024 that is updated in June keeps 20240305.
  if (UninstallEntryNames(install_folder, key_path)) {
    if (auto first = ReadEntryText(key_path, L"InstallDate"); first && !first->empty()) {
      values.install_date = FromWide(*first);
    }
  }
  return WriteUninstallEntry(values, key_path);
}

LSTATUS WriteUninstallEntry(const UninstallEntryValues& v, const std::wstring& key_path) {
  HKEY raw = nullptr;
  // Opens the key if it exists, so values not written below survive from the earlier entry.
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &raw, nullptr);
  if (status != ERROR_SUCCESS) return status;
  UniqueRegistryKey key(raw);
  // Empty texts are skipped further down, so an old DisplayVersion would otherwise stay beside the
  // new values. The result is ignored, as the value may not exist.
  if (v.display_version.empty()) ::RegDeleteValueW(key.get(), L"DisplayVersion");
  const struct {
    const wchar_t* name;
    const std::u16string* text;
  } texts[] = {
      {L"DisplayName", &v.display_name},
      {L"DisplayVersion", &v.display_version},
      {L"Publisher", &v.publisher},
      {L"InstallLocation", &v.install_location},
      {L"DisplayIcon", &v.display_icon},
      {L"UninstallString", &v.uninstall_string},
      {L"QuietUninstallString", &v.quiet_uninstall_string},
      {L"InstallDate", &v.install_date},
  };
  for (const auto& text : texts) {
    if (text.text->empty()) continue;
    // The first failure ends the write and leaves the values set before it in place.
    if ((status = SetText(key.get(), text.name, *text.text)) != ERROR_SUCCESS) return status;
  }
  const struct {
    const wchar_t* name;
    DWORD number;
  } numbers[] = {{L"EstimatedSize", v.estimated_size_kib}, {L"NoModify", 1}, {L"NoRepair", 1}};
  for (const auto& number : numbers) {
    if ((status = SetNumber(key.get(), number.name, number.number)) != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

std::optional<std::wstring> UninstallEntryLocation(const std::wstring& key_path) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_QUERY_VALUE, &raw) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  UniqueRegistryKey key(raw);
  // A key without a readable InstallLocation gives an empty string, which callers can tell from
  // nullopt, no entry at all.
  return ReadText(key.get(), L"InstallLocation").value_or(std::wstring());
}

bool RemoveUninstallEntry(const std::wstring& key_path) {
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, key_path.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool UninstallEntryNames(const std::wstring& install_folder, const std::wstring& key_path) {
  const std::optional<std::wstring> location = UninstallEntryLocation(key_path);
  // An empty location matches no folder, not even an empty `install_folder`.
  return location && !location->empty() && SameFolder(*location, install_folder);
}

}  // namespace varnelo
