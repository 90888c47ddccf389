/*
 * Deletes the installer's temporary files from a folder and, if asked, from its subfolders.
 * SweepTempFiles lists the folder, calls itself for subfolders and puts the files to IsSweepMatch,
 * which checks the attributes and then the name through IsTempFileName. A file that will not go
 * does not stop the loop.
 */
#include "installer/sweep_temp_files.h"

#include <windows.h>

#include <algorithm>

#include "format/repository_contract.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"

namespace varnelo {

namespace {

constexpr DWORD kSweepAttributeMask = 0x1FF;

// These entries must be skipped before the recursion: "." would enter the same folder again and
// ".." would climb to the parent.
bool IsDotEntry(const std::wstring& name) {
  size_t first = 0, last = name.size();
  while (first < last && name[first] <= L' ') ++first;
  while (last > first && name[last - 1] <= L' ') --last;
  const std::wstring trimmed = name.substr(first, last - first);
  return trimmed == L"." || trimmed == L"..";
}

// The directory bit (0x10) lies inside the mask, so it needs a test of its own. An archive file
// (0x20) passes, while a reparse point (0x400) or a compressed file (0x800) is kept.
bool IsSweepMatch(const WIN32_FIND_DATAW& entry) {
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  if ((entry.dwFileAttributes & ~kSweepAttributeMask) != 0) return false;
  return IsTempFileName(entry.cFileName);
}

// `name` begins with `part`, character for character.
bool BeginsWith(std::wstring_view name, std::string_view part) {
  return name.size() >= part.size() && std::equal(part.begin(), part.end(), name.begin());
}

bool EndsWith(std::wstring_view name, std::string_view part) {
  return name.size() >= part.size() &&
         std::equal(part.begin(), part.end(), name.end() - part.size());
}

}  // namespace

// The prefix is cut off before the ending is tested, so the two cannot share characters. The &&
// also guards substr, which throws when the start lies beyond the end of a shorter name.
bool IsTempFileName(std::wstring_view name) {
  return BeginsWith(name, contract::kTempFilePrefix) &&
         EndsWith(name.substr(contract::kTempFilePrefix.size()), contract::kTempFileExtension);
}

void SweepTempFiles(const std::wstring& folder, SweepReach reach) {
  const std::wstring prefix = WithTrailingBackslash(folder);
  if (!DirectoryExists(folder)) return;

  WIN32_FIND_DATAW entry{};
  // The pattern "*.*" matches names without a dot too, so subfolders are listed as well; the
  // choice of files is made in code.
  UniqueFind find(::FindFirstFileW((prefix + L"*.*").c_str(), &entry));
  if (!find) return;
  do {
    const std::wstring name = entry.cFileName;
    if (IsDotEntry(name)) continue;
    const std::wstring path = prefix + name;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (reach == SweepReach::kWholeTree &&
          (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        SweepTempFiles(path, reach);
      }
    } else if (IsSweepMatch(entry)) {
      ::DeleteFileW(path.c_str());
    }
  } while (::FindNextFileW(find.get(), &entry));
}

}  // namespace varnelo
