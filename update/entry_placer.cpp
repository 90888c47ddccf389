#include "update/entry_placer.h"

#include <windows.h>

#include "platform/file_system.h"
#include "platform/force_delete.h"
#include "platform/md5_file.h"
#include "platform/win_text.h"
#include "update/installed_files.h"
#include "update/unpack_archive.h"

namespace varnelo {
namespace {

// Below the working folder, the folders entries' files are unpacked into
// ("unpack-<index>"), so that no product file name can meet the run's own
// files or another entry's (the archives are "archive-<index>.7z" beside
// them).
constexpr wchar_t kUnpackFolderName[] = L"unpack-";

std::optional<RunFailure> UnpackFailure(const UnpackResult& unpack, const ListEntry& entry,
                                        const std::wstring& unpacked,
                                        const EntryPlacerSettings& settings) {
  switch (unpack.error) {
    case UnpackError::kNone:
      return std::nullopt;
    case UnpackError::kNoArchive:
    case UnpackError::kNotAnArchive:
    case UnpackError::kItemMissing:
    case UnpackError::kExtractFailed:
      return Failure(RunError::kUnpack, entry.relative_path);
    case UnpackError::kLibraryUnusable:
      return Failure(RunError::kLibraryMismatch, settings.library_folder + L"7z.dll");
    case UnpackError::kTooLarge:
      return Failure(RunError::kTooLarge, entry.relative_path);
    case UnpackError::kDiskReserve:
      return Failure(RunError::kDiskReserve, entry.relative_path);
    case UnpackError::kWriteFailed:
      return Failure(RunError::kLocalFile, unpacked, {}, unpack.system_error);
  }
  return Failure(RunError::kUnpack, entry.relative_path);
}

UnpackedEntry UnpackAndCheck(const ListEntry& entry, const std::wstring& archive, size_t index,
                             const EntryPlacerSettings& settings) {
  UnpackedEntry result;
  const std::wstring file_name = FileNameOfPath(settings.install_folder + entry.relative_path);
  result.file = settings.work_folder + kUnpackFolderName + std::to_wstring(index) + L"\\" +
                file_name;
  UnpackOptions options;
  options.only_item = file_name;
  options.disk_reserve = settings.disk_reserve;
  UnpackResult unpack;
  if (settings.library != nullptr) {
    unpack = UnpackArchive(archive, result.file, *settings.library, options);
  } else {
    unpack.error = UnpackError::kLibraryUnusable;
  }
  if ((result.failure = UnpackFailure(unpack, entry, result.file, settings))) return result;

  // The digest taken while the file was written, or, when the library wrote
  // it out of order, the file read again. A file the library did not leave
  // is an unpacking that failed, never a file of no bytes.
  std::wstring actual_md5;
  if (unpack.md5) {
    actual_md5 = AsciiToWide(MD5DigestToHex(*unpack.md5));
  } else {
    const DWORD error = FileMD5Hex(result.file, actual_md5);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      result.failure = Failure(RunError::kUnpack, entry.relative_path);
      return result;
    }
    if (error != 0) {
      result.failure = Failure(RunError::kLocalFile, result.file, {}, error);
      return result;
    }
  }
  if (actual_md5 != entry.expected_md5) {
    result.failure = Failure(RunError::kDigestMismatch, entry.relative_path);
    return result;
  }
  result.stamp = StampOfPath(result.file);
  return result;
}

}  // namespace

UnpackedEntry UnpackAndCheckEntry(const ListEntry& entry, const std::wstring& archive,
                                  size_t index, const EntryPlacerSettings& settings) noexcept {
  try {
    return UnpackAndCheck(entry, archive, index, settings);
  } catch (...) {
    // Only memory can run out here.
    UnpackedEntry result;
    result.failure =
        Failure(RunError::kUnexpected, entry.relative_path, {}, ERROR_NOT_ENOUGH_MEMORY);
    return result;
  }
}

std::optional<RunFailure> PlaceEntry(const ListEntry& entry, const std::wstring& unpacked,
                                     const std::wstring& install_folder) {
  const std::wstring& relative_path = entry.relative_path;
  const std::wstring target = install_folder + relative_path;
  const std::wstring target_folder = FolderOfPath(target);
  if (!CreateFolderTree(target_folder)) {
    return Failure(RunError::kWorkFolder, target_folder, {}, ::GetLastError());
  }
  if (::MoveFileExW(unpacked.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::nullopt;
  }
  if (const DWORD error = ForceDeleteFile(target); error != 0) {
    return Failure(RunError::kMove, relative_path, {}, error);
  }
  if (!::MoveFileExW(unpacked.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Failure(RunError::kMoveRetry, relative_path, {}, ::GetLastError());
  }
  return std::nullopt;
}

}  // namespace varnelo
