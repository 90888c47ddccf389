// File fixtures for Windows-side tests.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::test {

// A fresh folder below the system's temporary folder, removed with everything
// in it when the object goes. path() ends in a backslash.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring operator/(std::wstring_view name) const { return path_ + std::wstring(name); }

 private:
  void ForgetInstallation();
  std::wstring path_;
};

void WriteFileBytes(const std::wstring& path, std::string_view bytes);
std::string ReadFileBytes(const std::wstring& path);
bool PathExists(const std::wstring& path);
void RemoveTree(const std::wstring& path);
// Copies the files of `from` into `to`, subfolders included, creating `to`
// and its subfolders; a file already in `to` is replaced.
void CopyFolder(const std::wstring& from, const std::wstring& to);
// A text value of `key` below `root`, whatever its length; none when the key
// or the value is missing or not a text. A null `name` reads the key's
// default value.
std::optional<std::wstring> RegistryText(HKEY root, const std::wstring& key, const wchar_t* name);
// A DWORD value of `key` below `root`; none when it is missing or another type.
std::optional<DWORD> RegistryNumber(HKEY root, const std::wstring& key, const wchar_t* name);
bool RegistryKeyExists(HKEY root, const std::wstring& key);
// The path the sample product's component wrote when it was registered
// (Software\Zolmar\Registration, value Path, below HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE, wherever it could write); empty when it is not.
std::wstring RegisteredComponent();
// True while the component's COM class is registered below either root.
bool ComponentClassRegistered();
// Removes the component's class and record below both roots, so a test
// starts from a machine where the product was never registered.
void RemoveComponentRegistration();
// Names in a folder (files and folders, without "." and ".."), sorted.
std::wstring ListFolder(const std::wstring& folder);
// Every file below `folder`, subfolders at any depth, by its path below it
// ("sub\name"), sorted.
std::vector<std::wstring> FilePathsBelow(const std::wstring& folder);
// The product an installation holds: every file below `install` (ending in
// a backslash) with its bytes, by its path below it, but the working
// folder's (log\) and the run's copy of 7z.dll. A release installed whole
// has exactly its own files here.
std::map<std::wstring, std::string> InstalledProductFiles(const std::wstring& install);
// The string `name` of a version resource read by GetFileVersionInfoW (the
// Simplified Chinese, Unicode block 080404b0); "(missing)" when it has none.
std::wstring VersionString(const void* version_info, const wchar_t* name);

}  // namespace varnelo::test
