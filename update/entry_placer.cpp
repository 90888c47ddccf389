#include "update/entry_placer.h"

#include <windows.h>

#include "archives/unpack_archive.h"
#include "common/hex_text.h"
#include "format/repository_contract.h"
#include "platform/file_system.h"
#include "platform/force_delete.h"
#include "platform/md5_file.h"
#include "platform/win_text.h"
#include "update/installed_files.h"
#include "update/result_failures.h"

namespace varnelo {

// Where the entry's file is unpacked: beside its target, so that the rename
// into place stays in one folder of one volume. The index keeps two entries
// of one folder apart; the "u" keeps the name apart from force-delete's
// (GetTempFileName's "~Zd" + hexadecimal digits).
std::wstring TemporaryPathFor(const std::wstring& target, size_t index,
                              const std::wstring& work_folder) {
  const std::wstring name =
      AsciiToWide(contract::kTempFilePrefix) + L"u" + std::to_wstring(index) + L".tmp";
  const std::wstring beside = FolderOfPath(target) + name;
  // Without the long-path prefix, Windows takes paths shorter than MAX_PATH.
  return beside.size() < MAX_PATH ? beside : work_folder + name;
}

std::wstring MadeFilePathFor(const std::wstring& target, size_t index,
                             const EntryPlacerSettings& settings) {
  if (settings.staging_folder.empty()) return TemporaryPathFor(target, index, settings.work_folder);
  return settings.staging_folder + std::to_wstring(index) + L".new";
}

std::optional<RunFailure> SettleStagedFile(const std::wstring& file,
                                           const EntryPlacerSettings& settings) {
  if (settings.staging_folder.empty()) return std::nullopt;
  if (const DWORD error = FlushFileToDisk(file); error != 0) {
    return Failure(RunError::kLocalFile, file, {}, error);
  }
  return std::nullopt;
}

UnpackResult UnpackFetchedArchive(const FetchedResource& archive, const std::wstring& item_name,
                                  const std::wstring& destination,
                                  const EntryPlacerSettings& settings) noexcept {
  UnpackOptions options;
  options.only_item = item_name;
  options.disk_reserve = settings.disk_reserve;
  options.memory_budget = settings.memory_budget;
  options.stop = settings.stop;
  if (settings.library == nullptr) {
    UnpackResult unusable;
    unusable.error = UnpackError::kLibraryUnusable;
    return unusable;
  }
  return archive.in_memory
             ? UnpackArchiveFromMemory(archive.bytes, destination, *settings.library, options)
             : UnpackArchive(archive.path, destination, *settings.library, options);
}

namespace {

// Fills `result`; its file is set before anything is written.
void UnpackAndCheck(const ListEntry& entry, const FetchedResource& archive, size_t index,
                    const EntryPlacerSettings& settings, UnpackedEntry& result) {
  const std::wstring target = settings.install_folder + entry.relative_path;
  result.file = MadeFilePathFor(target, index, settings);
  const UnpackResult unpack =
      UnpackFetchedArchive(archive, FileNameOfPath(target), result.file, settings);
  if ((result.failure = UnpackFailure(unpack, entry.relative_path, result.file,
                                      settings.library_folder))) {
    return;
  }

  // The digest taken while the file was written, or, when the library wrote
  // it out of order, the file read again. A file the library did not leave
  // is an unpacking that failed, never a file of no bytes.
  std::wstring actual_md5;
  if (unpack.md5) {
    actual_md5 = AsciiToWide(HexText(*unpack.md5));
  } else {
    const DWORD error = FileMD5Hex(result.file, actual_md5, settings.stop);
    if (error == ERROR_OPERATION_ABORTED && settings.stop.stop_requested()) {
      result.failure = Failure(RunError::kCancelled);
      return;
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      result.failure = Failure(RunError::kUnpack, entry.relative_path);
      return;
    }
    if (error != 0) {
      result.failure = Failure(RunError::kLocalFile, result.file, {}, error);
      return;
    }
  }
  if (actual_md5 != entry.expected_md5) {
    result.failure = Failure(RunError::kDigestMismatch, entry.relative_path);
    return;
  }
  if ((result.failure = SettleStagedFile(result.file, settings))) return;
  result.stamp = unpack.stamp ? unpack.stamp : StampOfPath(result.file);
}

}  // namespace

UnpackedEntry UnpackAndCheckEntry(const ListEntry& entry, const FetchedResource& archive,
                                  size_t index, const EntryPlacerSettings& settings) noexcept {
  UnpackedEntry result;
  try {
    UnpackAndCheck(entry, archive, index, settings, result);
  } catch (...) {
    // Only memory can run out here.
    result.failure =
        Failure(RunError::kUnexpected, entry.relative_path, {}, ERROR_NOT_ENOUGH_MEMORY);
  }
  // A file that failed (a damaged one, a partial one) does not stay.
  if (result.failure && !result.file.empty()) ::DeleteFileW(result.file.c_str());
  return result;
}

namespace {

std::optional<RunFailure> Place(const ListEntry& entry, const std::wstring& unpacked,
                                const std::wstring& install_folder) {
  const std::wstring& relative_path = entry.relative_path;
  const std::wstring target = install_folder + relative_path;
  const std::wstring target_folder = FolderOfPath(target);
  if (const DWORD error = CreateFolderTree(target_folder); error != 0) {
    return Failure(RunError::kWorkFolder, target_folder, {}, error);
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

}  // namespace

std::optional<RunFailure> PlaceEntry(const ListEntry& entry, const std::wstring& unpacked,
                                     const std::wstring& install_folder) {
  std::optional<RunFailure> failure = Place(entry, unpacked, install_folder);
  if (failure) ::DeleteFileW(unpacked.c_str());
  return failure;
}

}  // namespace varnelo
